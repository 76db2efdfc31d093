/*
 * Stores, looks up and removes an item's own icon, and checks the outcome by reading the icon
 * file's bytes. The typed tests run once for each of the two formats on disk, with a new vault and
 * note each time. The last test uses an in-memory vault instead, because there the removal fails
 * and the item's state afterwards is what counts.
 */
#include "DiskVaults.h"

#include "foundation/uExceptions.h"
#include "ui/uCustomIcon.h"

#include <QBuffer>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

namespace lm {
namespace {

QByteArray Png(QColor colour, int size = 4)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A valid PNG of exactly `total` bytes: a comment chunk before the end fills it up.
QByteArray PngOfSize(qsizetype total)
{
    QByteArray png = Png(Qt::red);
    // The closing chunk of a PNG has no data and takes 12 bytes: length, type and checksum at 4
    // each. The filler goes in before it.
    const qsizetype iend = png.size() - 12;
    // The second 12 is the same overhead for the new chunk. total has to leave at least 8 bytes of
    // data, or the filler's length below turns negative.
    const qsizetype fill = total - png.size() - 12;
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(fill), chunk.data());
    // "Comment" and its zero byte are 8 bytes of data, so fill - 8 more make the length written
    // above. The four letters of the type don't count towards it.
    QByteArray body = "tEXt" + QByteArray("Comment") + '\0' + QByteArray(fill - 8, 'x');
    chunk += body;
    QByteArray crc(4, '\0');
    // The checksum covers type and data but not the length, which is why body is kept apart from
    // chunk.
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    chunk += crc;
    png.insert(iend, chunk);
    return png;
}

template <typename Harness> class CustomIcon : public ::testing::Test
{
  protected:
    test::TNoteVault<Harness> v;
    TKeychain& Vault() { return v.vault.Vault(); }
    QString IconFile() { return Vault().GetFormat()->ItemIconFile(v.uuid, false); }
};

using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
TYPED_TEST_SUITE(CustomIcon, Formats);

TYPED_TEST(CustomIcon, APictureOf32KIsTakenAndOneByteMoreIsRefusedByName)
{
    // The fixture is a template, so its members are reached through this-> in the typed tests.
    const QByteArray exact = PngOfSize(32768);
    ASSERT_EQ(exact.size(), 32768);
    ASSERT_FALSE(QImage::fromData(exact).isNull());
    QString message;
    EXPECT_EQ(StoreCustomIcon(this->Vault(), this->v.uuid, this->v.WriteFile("exact.png", exact), message),
              TIconStoreResult::Stored);
    EXPECT_EQ(message, QString());
    // A picture that is accepted is stored byte for byte, not encoded again.
    EXPECT_EQ(test::ReadAll(this->IconFile()), exact);
    EXPECT_TRUE(HasCustomIcon(&this->Vault(), this->v.uuid));

    const QString big = this->v.WriteFile("big.png", PngOfSize(32769));
    EXPECT_EQ(StoreCustomIcon(this->Vault(), this->v.uuid, big, message), TIconStoreResult::TooBig);
    // The message gives the file's name without its folder.
    EXPECT_EQ(message, "big.png is too big (bigger than 32K)");
}

TYPED_TEST(CustomIcon, AChoiceThatFailsKeepsTheOldIconWhole)
{
    const QByteArray old = Png(Qt::blue);
    QString message;
    ASSERT_EQ(StoreCustomIcon(this->Vault(), this->v.uuid, this->v.WriteFile("old.png", old), message),
              TIconStoreResult::Stored);
    struct Case
    {
        const char* Name;
        QByteArray Contents;
        TIconStoreResult Result;
    };
    // The first file is no picture either but is reported as too big, so the size is judged before
    // the contents. The desktop entry is readable but names no icon, which counts as a failure.
    const Case cases[] = {
        {"huge.jpg", QByteArray(40000, 'j'), TIconStoreResult::TooBig},
        {"notes.png", "not a picture at all", TIconStoreResult::NotAPicture},
        {"empty.ico", "", TIconStoreResult::NotAPicture},
        {"noicon.desktop", "[Desktop Entry]\nType=Application\nName=None\nExec=true\n",
         TIconStoreResult::Failed},
    };
    for (const Case& c : cases) {
        const QString file = this->v.WriteFile(QString::fromUtf8(c.Name), c.Contents);
        EXPECT_EQ(StoreCustomIcon(this->Vault(), this->v.uuid, file, message), c.Result) << c.Name;
        EXPECT_EQ(test::ReadAll(this->IconFile()), old) << c.Name;
    }
    // This file was never written, so reading the choice itself fails.
    EXPECT_EQ(StoreCustomIcon(this->Vault(), this->v.uuid, this->v.files.filePath("missing.png"), message),
              TIconStoreResult::Failed);
    EXPECT_EQ(test::ReadAll(this->IconFile()), old);
}

TYPED_TEST(CustomIcon, ADesktopEntryGivesItsThemedIconAsPngWithAlpha)
{
    QTemporaryDir themes;
    const QString theme = themes.filePath("lmtest");
    test::WriteAll(
        theme + "/index.theme",
        "[Icon Theme]\nName=lmtest\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    QImage source(16, 16, QImage::Format_ARGB32);
    // Only the diagonal is coloured, so one pixel on it and one beside it show whether colour and
    // transparency both survive.
    source.fill(Qt::transparent);
    for (int i = 0; i < 16; ++i)
        source.setPixelColor(i, i, QColor(200, 10, 10));
    QDir().mkpath(theme + "/16x16/apps");
    ASSERT_TRUE(source.save(theme + "/16x16/apps/lm-fixture-app.png"));
    // Theme name and search paths are global to the process. They are put back right after the
    // call, before any assertion can leave the test and pass them on to the next.
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("lmtest");

    // The comment line, the translated name and the second group's own Icon line are there to
    // mislead; the icon has to come from the main group.
    const QString entry = this->v.WriteFile(
        "fixture.desktop", "# an application\n[Desktop Entry]\nType=Application\nName=Fixture\nName[de]=X\n"
                           "Exec=true\nIcon=lm-fixture-app\n\n[Desktop Action New]\nIcon=other\n");
    QString message;
    const TIconStoreResult result = StoreCustomIcon(this->Vault(), this->v.uuid, entry, message);
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);

    ASSERT_EQ(result, TIconStoreResult::Stored);
    const QByteArray stored = test::ReadAll(this->IconFile());
    EXPECT_TRUE(stored.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(stored, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(0, 1).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(200, 10, 10));
}

TYPED_TEST(CustomIcon, HasCustomIconWantsAFileWithContents)
{
    EXPECT_FALSE(HasCustomIcon(nullptr, this->v.uuid));
    EXPECT_FALSE(HasCustomIcon(&this->Vault(), this->v.uuid));
    // An empty file at the icon's path counts as no icon.
    test::WriteAll(this->IconFile(), "");
    EXPECT_FALSE(HasCustomIcon(&this->Vault(), this->v.uuid));
    test::WriteAll(this->IconFile(), Png(Qt::green));
    EXPECT_TRUE(HasCustomIcon(&this->Vault(), this->v.uuid));
    RemoveCustomIcon(*this->v.item);
    EXPECT_FALSE(HasCustomIcon(&this->Vault(), this->v.uuid));
}

} // namespace
// The list's "Delete Icon" on a vault that refuses the change: the error goes on to the caller
// and the item's next change is still saved.
TEST(CustomIconRemoval, AFailedRemovalLeavesTheItemFreeToChange)
{
    test::TItemVault<test::InMemoryLmVault> vault;
    const QByteArray uuid = vault.AddItem(3);
    auto item = vault.Open(uuid);
    EXPECT_THROW(RemoveCustomIcon(*item), ELockmere);
    item->SetTitle(QStringLiteral("After the failure"));
    // Opened afresh by its id, so the title is read from the vault and not from the object that
    // was just changed.
    EXPECT_EQ(vault.Open(uuid)->GetTitle(), u"After the failure");
}

} // namespace lm
