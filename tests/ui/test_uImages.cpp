/*
 * Checks how pictures become image-list entries, icons and bitmaps, above all which pixels end up
 * transparent. Fixture files are decoded to a TPngPicture and handed to a list or a converter, and
 * the resulting QImage is examined by its pixels. A list numbers its images in the order of adding
 * and draws disabled ones from separate grey copies. File-type icons live in two shared lists that
 * use the same indices, and they depend on an installed icon theme.
 */
#include "ui/uImages.h"

#include "foundation/uFileTypeIcons.h"

#include "foundation/uPngImage.h"
#include "tests/support/TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// A file that does not decode records a failure and yields an empty picture, so the calling test
// runs on.
TPngPicture Png(const char* name)
{
    const std::optional<TPngPicture> png =
        DecodePng(test::ReadAll(test::FixturePath(QStringLiteral("images/") + QLatin1String(name))));
    EXPECT_TRUE(png.has_value()) << name;
    return png.value_or(TPngPicture{});
}

// Also true for an image that is clear throughout, so the resource test pairs it with
// HasVisiblePixel to require both transparency and content.
bool HasGradedOrClearPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) < 255)
                return true;
    return false;
}

bool HasVisiblePixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

constexpr QRgb kClear = 0;
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// Colour and alpha, with any colour of a clear pixel counted as clear.
QRgb Seen(QRgb pixel)
{
    return qAlpha(pixel) == 0 ? kClear : pixel;
}

} // namespace

TEST(ImageList, AnUnknownResourceNameAddsNothing)
{
    TImageList list(16, 16);
    EXPECT_EQ(list.AddResourceImage(u"type-login-16px", true), 0);
    // A failed lookup returns -1 and takes up no slot, so the count stays at 1 whichever way the
    // flag is set.
    EXPECT_EQ(list.AddResourceImage(u"no-such-image", true), -1);
    EXPECT_EQ(list.AddResourceImage(u"no-such-image", false), -1);
    EXPECT_EQ(list.Count(), 1);
}

TEST(ImageList, ResourceImagesComeAtTheListSizeWithTheirAlpha)
{
    for (const int size : {16, 32}) {
        TImageList list(size, size);
        ASSERT_EQ(list.AddResourceImage(u"TYPE-LOGIN-16PX", true), 0) << size;
        const QImage image = list.Image(0);
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(HasGradedOrClearPixel(image) && HasVisiblePixel(image)) << size;
    }
}

TEST(ImageList, PngMaskedByItsTransparentColourElseByTheBottomLeftPixel)
{
    // The rows are three wide for the larger file; for the 2-pixel file the third entry is filler
    // that the loop up to Facts.Width does not reach.
    struct Case
    {
        const char* file;
        bool scale;
        QRgb topRow[3];
        QRgb bottomRow[3];
    };
    // clang-format off
    const Case cases[] = {
        // one transparent colour (magenta) wherever it stands, the bottom-right included
        {"bit-rgb-3x2.png",        false, {kClear, kRed, kClear},  {kBlue, kGreen, kClear}},
        {"bit-rgb-3x2.png",        true,  {kClear, kRed, kClear},  {kBlue, kGreen, kClear}},
        // without transparency the bottom-left colour (blue) is the mask; scaled, all is opaque
        {"palette-opaque-2x2.png", false, {kRed, kClear, kClear},  {kClear, kRed, kClear}},
        {"palette-opaque-2x2.png", true,  {kRed, kBlue, kClear},   {kBlue, kRed, kClear}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const TPngPicture png = Png(c.file);
        // The list has the picture's own size, so scale changes no dimensions here and only the
        // choice of transparent pixels can differ.
        TImageList list(png.Facts.Width, png.Facts.Height);
        ASSERT_EQ(list.AddPng(png, c.scale), 0) << c.file;
        const QImage image = list.Image(0);
        for (int x = 0; x < png.Facts.Width; ++x) {
            EXPECT_EQ(Seen(image.pixel(x, 0)), c.topRow[x]) << c.file << " scale " << c.scale << " x " << x;
            EXPECT_EQ(Seen(image.pixel(x, 1)), c.bottomRow[x])
                << c.file << " scale " << c.scale << " x " << x;
        }
    }
}

TEST(ImageList, DisabledDrawingUsesGreyCopiesBuiltOnce)
{
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    picture.setPixel(1, 0, qRgb(255, 255, 255));
    TImageList list(2, 1);
    ASSERT_EQ(list.Add(picture), 0);

    QImage canvas(2, 1, QImage::Format_ARGB32);
    canvas.fill(qRgb(10, 20, 30));
    {
        QPainter painter(&canvas);
        // The last argument, false, asks for the disabled look. The draw needs the grey copies, so
        // they exist from here on; black becomes 96, 96, 96 in them.
        list.Draw(painter, {0, 0}, 0, false);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(96, 96, 96));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(10, 20, 30)); // white is transparent in the grey copy

    const QIcon icon = list.Icon(0);
    EXPECT_EQ(icon.pixmap(QSize(2, 1), QIcon::Disabled).toImage().pixel(0, 0), qRgb(96, 96, 96));
    EXPECT_EQ(icon.pixmap(QSize(2, 1), QIcon::Normal).toImage().pixel(0, 0), qRgb(0, 0, 0));

    // The grey list was made before this image came: it has no grey copy.
    ASSERT_EQ(list.Add(picture), 1);
    EXPECT_TRUE(list.DisabledImage(1).isNull());
    EXPECT_FALSE(list.DisabledImage(0).isNull());
}

TEST(ImageList, FileTypeIconsGoByTheExtensionAlone)
{
    // The path need not exist, and the extension's case is ignored: .PDF here and .pdf below share
    // an index.
    const int pdf = GetFileIconIndex(QStringLiteral("/no/such/folder/no-such.PDF"));
    ASSERT_GE(pdf, 0) << "no icon theme with file-type icons";
    EXPECT_EQ(GetFileIconIndex(QStringLiteral("report.pdf")), pdf);
    const int text = GetFileIconIndex(QStringLiteral("notes.txt"));
    ASSERT_GE(text, 0);
    EXPECT_NE(text, pdf);
    EXPECT_GE(GetFileIconIndex(QStringLiteral("no-extension")), 0);
    // An index found once must be valid in both lists, so they have to grow in step; the equal
    // counts at the end check that.
    for (TImageList* list : {&GetSmallSystemImageList(), &GetSystemImageList()}) {
        const QImage icon = list->Image(pdf);
        EXPECT_EQ(icon.size(), QSize(list->Width(), list->Height()));
        EXPECT_TRUE(HasVisiblePixel(icon));
    }
    EXPECT_EQ(GetSmallSystemImageList().Count(), GetSystemImageList().Count());
}

// A bare X11 session names only the fallback theme, which has no file types: the icons still
// come from an installed theme.
TEST(ImageList, FileTypeIconsUnderTheBareFallbackTheme)
{
    const QString before = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QImage pdf = FileTypeIconImage(QStringLiteral("report.pdf"), 32);
    const QImage text = FileTypeIconImage(QStringLiteral("notes.txt"), 32);
    // The theme name is shared by the whole process, so it is restored before the first ASSERT,
    // which could leave the test early.
    QIcon::setThemeName(before);
    ASSERT_FALSE(pdf.isNull());
    EXPECT_TRUE(HasVisiblePixel(pdf));
    EXPECT_TRUE(HasVisiblePixel(text));
    EXPECT_NE(pdf, text);
}

TEST(PngImages, IconsKeepAlphaMaskTheTransparentColourAndNeedTransparency)
{
    // A picture without any transparency gives no icon.
    EXPECT_TRUE(CreateIconFromPng(Png("palette-opaque-2x2.png")).isNull());
    const QImage alpha = CreateIconFromPng(Png("rgba-2x2.png"));
    EXPECT_EQ(alpha.pixel(0, 1), qRgba(180, 60, 0, 90));
    const QImage bit = CreateIconFromPng(Png("bit-rgb-3x2.png"));
    EXPECT_EQ(qAlpha(bit.pixel(2, 1)), 0);
    EXPECT_EQ(bit.pixel(0, 1), kBlue);
}

TEST(PngImages, BitmapsComeAtTheSizeAskedWithAlpha)
{
    EXPECT_TRUE(NewBitmapFromPng(nullptr, 16, 16).isNull());
    const TPngPicture png = Png("rgba-2x2.png");
    // At its own size the picture passes through unchanged: even the colour under alpha 0
    // survives, which a premultiplied format would lose.
    EXPECT_EQ(NewBitmapFromPng(&png, 2, 2).pixel(1, 0), qRgba(90, 30, 255, 0));
    const QImage stretched = NewBitmapFromPng(&png, 16, 16);
    EXPECT_EQ(stretched.size(), QSize(16, 16));
    EXPECT_EQ(stretched.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(stretched.pixel(0, 0)), 255);
    // Each source pixel spreads over 8 columns; the bound of 64 leaves room for smoothing between
    // the opaque left pixel and the clear right one.
    EXPECT_LT(qAlpha(stretched.pixel(15, 0)), 64);
}
