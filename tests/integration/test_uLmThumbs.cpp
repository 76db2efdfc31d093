/*
 * Runs picture files of several formats through an icon cache and checks the index it returns and
 * the images that reach the list. The fixture joins a temporary folder, a 16 by 16 image list and
 * the cache, which answers 7 when it has no picture to give. A test writes a file, asks for its
 * index and compares the list's count before and after, since a fresh decode shows as one more
 * image. Icon and JPEG 2000 files are built by the two helpers here, and the masking of white is
 * checked on the decoder directly.
 */
#include "integration/uLmThumbs.h"

#include "tests/integration/IconSiteSupport.h"
#include "ui/uImages.h"

#include <QTemporaryDir>

#include <openjpeg.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lm;
using namespace lm::test;

namespace {

// A 16 by 16 icon file holding one 32-bit frame, as the icon format lays it out.
QByteArray IcoOf(const QImage& source)
{
    // ARGB32 makes each pixel one 0xAARRGGBB value. Written low byte first it gives blue, green,
    // red, alpha, the order a 32-bit bitmap frame needs.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QByteArray bmp;
    const auto le32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    // The frame begins with a 40-byte bitmap header without the usual bitmap file header.
    le32(bmp, 40);
    le32(bmp, quint32(w));
    // The height counts the colour rows and the mask rows together, so a 16-pixel icon states 32.
    le32(bmp, quint32(h * 2));
    le16(bmp, 1);
    le16(bmp, 32);
    // Compression, image size, the two resolutions and the two palette counts. Zero compression
    // means plain pixels.
    for (int i = 0; i < 6; ++i)
        le32(bmp, 0);
    // Rows are stored from the bottom up.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            le32(bmp, image.pixel(x, y));
    // The mask has one bit per pixel and rows padded to four bytes: 16 pixels give (47 / 32) * 4 =
    // 4 bytes a row, 64 in all. Its zero bits leave every pixel visible.
    const int maskRow = ((w + 31) / 32) * 4;
    bmp.append(QByteArray(maskRow * h, '\0'));
    QByteArray ico;
    le16(ico, 0);
    le16(ico, 1);
    le16(ico, 1);
    ico.append(char(w));
    ico.append(char(h));
    ico.append('\0');
    ico.append('\0');
    le16(ico, 1);
    le16(ico, 32);
    // The frame's size, for 16 by 16: 40 + 1024 + 64 = 1128 bytes.
    le32(ico, quint32(bmp.size()));
    // The frame starts after the 6-byte file header and the single 16-byte directory entry.
    le32(ico, 22);
    return ico + bmp;
}

// A JP2 file of the picture, written by OpenJPEG's own encoder.
QByteArray Jp2Of(const QImage& source, const QString& path)
{
    // The alpha channel is dropped, as only three components are encoded.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    opj_image_cmptparm_t parts[3] = {};
    for (auto& part : parts) {
        part.dx = part.dy = 1;
        part.w = OPJ_UINT32(image.width());
        part.h = OPJ_UINT32(image.height());
        part.prec = 8;
    }
    opj_image_t* raw = opj_image_create(3, parts, OPJ_CLRSPC_SRGB);
    if (!raw)
        return {};
    // Creating the image sizes the components but not the picture area, so its far corner is set
    // here; the near corner stays at 0, 0.
    raw->x1 = OPJ_UINT32(image.width());
    raw->y1 = OPJ_UINT32(image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Components are stored row by row: in a picture 20 wide, x = 3 and y = 1 is sample
            // 23.
            const std::size_t at = std::size_t(y) * std::size_t(image.width()) + std::size_t(x);
            raw->comps[0].data[at] = qRed(pixel);
            raw->comps[1].data[at] = qGreen(pixel);
            raw->comps[2].data[at] = qBlue(pixel);
        }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // Two resolutions mean one halving, from 20 to 10 pixels a side for the picture used here.
    parameters.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    bool ok = opj_setup_encoder(codec, &parameters, raw);
    opj_stream_t* stream =
        opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE);
    // The chain stops at the first step that fails, and the clean-up below runs either way.
    ok = ok && stream && opj_start_compress(codec, raw, stream) && opj_encode(codec, stream) &&
         opj_end_compress(codec, stream);
    // Destroying the stream closes the file, so this has to come before the file is read back.
    if (stream)
        opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(raw);
    // A failure gives an empty array, which the calling test refuses before it uses the case.
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Thumbs : public ::testing::Test
{
  protected:
    QString Put(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
    QTemporaryDir m_dir;
    TImageList m_list{16, 16};
    // Keeps a pointer to m_list, so it is declared after the list and destroyed before it.
    TLmThumbs m_thumbs{7, &m_list};
};

} // namespace

TEST_F(Thumbs, KindsAreDecodedToTheListSize)
{
    QImage whiteCorner = Filled(20, 20, Qt::blue);
    // White in the bottom left corner is what turns on masking for an opaque picture; the blue
    // centre must survive it.
    whiteCorner.setPixel(0, 19, qRgb(255, 255, 255));
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool added;
        QColor centre = Qt::red;
    } cases[] = {
        {"png 16", EncodeImage(Filled(16, 16, Qt::red), "PNG"), true},
        {"png 40 scaled", EncodeImage(Filled(40, 40, Qt::red), "PNG"), true},
        {"jpeg", EncodeImage(whiteCorner.convertToFormat(QImage::Format_RGB32), "JPEG"), true, Qt::blue},
        {"jpeg 2000", Jp2Of(Filled(20, 20, Qt::red), QDir::temp().filePath("lm-thumbs-test.jp2")), true},
        {"icon 16", IcoOf(Filled(16, 16, Qt::green)), true, Qt::green},
        {"icon 32 has no 16 frame", IcoOf(Filled(32, 32, Qt::green)), false},
        {"bitmap", EncodeImage(Filled(16, 16, Qt::red).convertToFormat(QImage::Format_RGB32), "BMP"), false},
        {"text", QByteArray("not a picture"), false},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        const int before = m_list.Count();
        // The names written here, such as "png 16", have no extension, so the kind has to come
        // from the content.
        const int index = m_thumbs.GetImageIndexOfFile(Put(QString::fromLatin1(c.name), c.bytes));
        EXPECT_EQ(index != 7, c.added) << c.name;
        if (c.added) {
            EXPECT_EQ(m_list.Count(), before + 1) << c.name;
            EXPECT_EQ(m_list.Image(index).size(), QSize(16, 16)) << c.name;
            const QColor centre(m_list.Image(index).pixel(8, 8));
            // The three channel differences are added up and may reach 23, which leaves room for
            // JPEG's loss.
            EXPECT_LT(std::abs(centre.red() - c.centre.red()) + std::abs(centre.green() - c.centre.green()) +
                          std::abs(centre.blue() - c.centre.blue()),
                      24)
                << c.name;
        }
    }
}

TEST_F(Thumbs, AnOpaquePictureWithAWhiteCornerIsMaskedByWhite)
{
    QImage picture = Filled(16, 16, Qt::blue).convertToFormat(QImage::Format_RGB32);
    // The bottom left pixel decides: as it is white, every white pixel becomes transparent, also
    // the one inside at 5, 5.
    picture.setPixel(0, 15, qRgb(255, 255, 255));
    picture.setPixel(5, 5, qRgb(255, 255, 255));
    bool masked = false;
    const QImage image = DecodeItemPicture(EncodeImage(picture, "PNG"), 16, 16, &masked);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(masked);
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(8, 8)), 255);

    // The flag is still true from the first call, so the decoder has to write false and not just
    // leave it alone.
    const QImage opaque = DecodeItemPicture(
        EncodeImage(Filled(16, 16, Qt::blue).convertToFormat(QImage::Format_RGB32), "PNG"), 16, 16, &masked);
    EXPECT_FALSE(masked);
    EXPECT_EQ(qAlpha(opaque.pixel(0, 0)), 255);
}

TEST_F(Thumbs, TheCacheServesTheSameStampAndDecodesAfterAChange)
{
    const QString file = Put("item.png", EncodeImage(Filled(16, 16, Qt::red), "PNG"));
    const int first = m_thumbs.GetImageIndexOfFile(file);
    ASSERT_NE(first, 7);
    EXPECT_EQ(m_thumbs.GetImageIndexOfFile(file), first);
    EXPECT_EQ(m_list.Count(), 1);

    // The same path gets new content. The new picture is added under a new index and the old one
    // stays in the list, hence a count of 2.
    Put("item.png", EncodeImage(Filled(16, 16, Qt::green), "PNG"));
    const int second = m_thumbs.GetImageIndexOfFile(file);
    EXPECT_NE(second, first);
    EXPECT_EQ(QColor(m_list.Image(second).pixel(8, 8)), QColor(Qt::green));
    EXPECT_EQ(m_list.Count(), 2);
}

TEST_F(Thumbs, NoFileOrNoListGivesTheDefault)
{
    EXPECT_EQ(m_thumbs.GetImageIndexOfFile(m_dir.filePath("missing.png")), 7);
    m_thumbs.GetImageIndexOfFile(Put("a.png", EncodeImage(Filled(16, 16, Qt::red), "PNG")));
    // Once the list is gone the cache is emptied too, as its indexes would point into nothing. A
    // file that exists then gets the default as well.
    m_thumbs.ImageListFreed();
    EXPECT_EQ(m_thumbs.CacheSize(), 0);
    EXPECT_EQ(m_thumbs.GetImageIndexOfFile(m_dir.filePath("a.png")), 7);
}

// The item list's first paint asks for every login's picture; all are cached by then. The
// timing itself is bench_thumbs's; here a decode per look-up would show as a new image.
TEST_F(Thumbs, TenThousandLookupsAreServedFromTheCache)
{
    const QByteArray png = EncodeImage(Filled(16, 16, Qt::red), "PNG");
    QStringList files;
    QList<int> indexes;
    // All files hold the same bytes under different paths. The cache goes by path, so 10000 images
    // are expected and not one.
    for (int i = 0; i < 10000; ++i)
        files.append(Put(QStringLiteral("icons/%1.png").arg(i), png));
    for (const QString& file : files)
        indexes.append(m_thumbs.GetImageIndexOfFile(file));
    const int count = m_list.Count();
    EXPECT_EQ(count, 10000);
    for (int i = 0; i < files.size(); ++i)
        ASSERT_EQ(m_thumbs.GetImageIndexOfFile(files[i]), indexes[i]);
    EXPECT_EQ(m_list.Count(), count);
}
