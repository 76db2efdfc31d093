/*
 * Checks the detail frames' shared base and the note frame against items in an in-memory vault.
 * Most tests add an item through TFrameFixture, hand it to a frame with ShowItem and read the
 * frame's state, buttons and geometry without putting it on screen. A frame reads the item when
 * ShowItem is called, so a test that changes the item shows it again before looking. Picture
 * loading is tested apart from the frames, with image files written to a temporary directory.
 */
#include "DiskVaults.h"

#include "foundation/uConstants.h"
#include "foundation/uResourceImages.h"
#include "ui/fDetailBase.h"
#include "ui/fNoteDetail.h"
#include "ui/uAttachments.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Encodes a plain one-colour image in memory. The buffer writes straight into data, and a format
// that Qt cannot write fails the test with its name.
QByteArray Encoded(QSize size, const char* format)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return data;
}

// A PNG whose header declares the size and whose image data is the given bytes.
QByteArray PngHeader(quint32 width, quint32 height, const QByteArray& rest)
{
    // The length is given because these literals can hold zero bytes, at which a plain C string
    // would end.
    QByteArray data("\x89PNG\r\n\x1a\n", 8);
    data += QByteArray("\0\0\0\x0d", 4) + "IHDR";
    // PNG stores numbers with the high byte first: 100000 is 0x186A0 and becomes 00 01 86 A0.
    for (quint32 v : {width, height})
        for (int shift : {24, 16, 8, 0})
            data += char((v >> shift) & 0xFF);
    // These five bytes and the two four-byte sizes make up the 13 bytes announced as the header's
    // length.
    data += QByteArray("\x08\x06\0\0\0", 5) + QByteArray(4, '\0') + rest;
    return data;
}

// Each case is written to a file and loaded with 32 by 32 as the smallest size wanted. Whatever
// cannot be shown has to come back as a null image.
TEST(DetailBase, OnlyAnIntactPictureOfAtLeastThePictureSizeIsShown)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        QByteArray contents;
        bool shown;
    };
    const QByteArray png32 = Encoded({32, 32}, "png");
    // The signature and header take 8 + 25 = 33 bytes, so the first 40 still declare a 32 by 32
    // picture; only what follows is ruined.
    QByteArray corrupt = png32.left(40) + QByteArray(200, '\x5a');
    // 32.png sits exactly on the limit and passes, 16.png is below it. The last case has a
    // picture's name but plain text inside.
    const Case cases[] = {
        {"16.png", Encoded({16, 16}, "png"), false},
        {"32.png", png32, true},
        {"corrupt.png", corrupt, false},
        {"huge.png", PngHeader(100000, 100000, QByteArray(64, '\x01')), false},
        {"48.jpg", Encoded({48, 48}, "jpeg"), true},
        {"32.ico", Encoded({32, 32}, "ico"), true},
        {"text-named.png", "not a picture at all", false},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        // Closing writes out what is buffered; the loader opens the file by its path and must find
        // all of it.
        file.close();
        const QImage image = LoadItemPicture(path, QSize(32, 32));
        EXPECT_EQ(!image.isNull(), c.shown) << c.name;
        // A null image has width 0, so the size is asked only of those that should load.
        if (c.shown) {
            EXPECT_GE(image.width(), 32) << c.name;
        }
    }
    EXPECT_TRUE(LoadItemPicture(dir.filePath(QStringLiteral("missing.png")), QSize(32, 32)).isNull());
    EXPECT_TRUE(LoadItemPicture(QString(), QSize(32, 32)).isNull());
}

// Declare it before the items and frames in a test: locals go in reverse order, so the frame is
// destroyed first, then the item it was shown, and the vault last.
struct TFrameFixture
{
    TItemVault<InMemoryLmVault> vault;
    // Adds a note, item class 3, and opens it as an object the caller owns. The default details
    // have no sections, which is what the note frame accepts.
    std::unique_ptr<TLmItem> Note(QByteArrayView details = "{}")
    {
        return vault.Open(vault.AddItem(3, details));
    }
};

TEST(DetailBase, AnItemWithoutItsOwnIconShowsItsKindsPicture)
{
    TFrameFixture f;
    auto item = f.Note();
    TFrmNoteDetail frame;
    frame.ShowItem(item.get());
    EXPECT_FALSE(frame.ShowsItemIcon());
    const QImage kind = LoadResourceImage(CategoryIconName(3, 32));
    // Only the sizes are compared, not the pixels.
    EXPECT_EQ(frame.Picture().size(), kind.size());
}

TEST(DetailBase, TheEditButtonIsOffForATrashedItem)
{
    TFrameFixture f;
    auto item = f.Note();
    TFrmNoteDetail frame;
    frame.ShowItem(item.get());
    EXPECT_TRUE(frame.btnEdit->isEnabled());
    item->SetTrashed(true);
    // Shown again so that the frame takes in the item's new trashed state.
    frame.ShowItem(item.get());
    EXPECT_FALSE(frame.btnEdit->isEnabled());
}

TEST(DetailBase, TheFavouriteButtonIsDownOnlyForAPositiveIndex)
{
    TFrameFixture f;
    auto item = f.Note();
    TFrmNoteDetail frame;
    // Zero and -1 both leave the button up. The order matters: the loop ends with index 1, so the
    // button is down for the second half of the test.
    for (const auto& [index, down] : {std::pair{0, false}, {-1, false}, {1, true}}) {
        item->SetFaveIndex(index);
        frame.ShowItem(item.get());
        EXPECT_EQ(frame.GetFavorite(), down) << index;
    }
    QList<bool> raised;
    frame.OnFavorite = [&](TFrmDetailBase*, bool value) { raised << value; };
    // The button is already down, so this raises nothing; only the change to false is reported.
    // The handler is set after the loop and so does not see the ShowItem calls.
    frame.SetFavorite(true);
    frame.SetFavorite(false);
    EXPECT_EQ(raised, (QList<bool>{false}));
}

TEST(DetailBase, TheHeaderTitleEndsBeforeTheFirstVisibleButton)
{
    TFrameFixture f;
    auto item = f.Note();
    // Two hundred wide letters cannot fit the header, which forces the title to be cut with an
    // ellipsis.
    item->SetTitle(QString(200, u'W'));
    TFrmNoteDetail frame;
    frame.ShowItem(item.get());
    EXPECT_TRUE(frame.HeaderTitle().endsWith(u'…'));
    const QRect text = frame.HeaderTextRect();
    ASSERT_TRUE(frame.btnAttach->isVisibleTo(&frame));
    // The text starts 2 pixels after the icon's edge; the 1 is there because right() is the icon's
    // last pixel.
    EXPECT_EQ(text.left(), frame.imgCategory->geometry().right() + 1 + 2);
    EXPECT_LE(text.right(), frame.btnAttach->x());
}

TEST(DetailBase, ShareMenuAndButtonsRaiseTheirEvents)
{
    TFrmNoteDetail frame;
    QStringList events;
    // The numbers in each entry are the mode, the flag and the bool as 0 or 1. Copy raises mode 0
    // and mail mode 1, both with flag 1 and all false.
    frame.OnShare = [&](TFrmDetailBase*, int mode, int flag, bool all) {
        events << QStringLiteral("share %1 %2 %3").arg(mode).arg(flag).arg(all);
    };
    frame.OnEdit = [&](TFrmDetailBase*) { events << QStringLiteral("edit"); };
    frame.OnDelete = [&](TFrmDetailBase*) { events << QStringLiteral("delete"); };
    frame.mnuCopy->trigger();
    frame.mnuMail->trigger();
    frame.btnEdit->click();
    frame.btnDelete->click();
    frame.btnAttach->click(); // not set: skipped
    EXPECT_EQ(events, (QStringList{"share 0 1 0", "share 1 1 0", "edit", "delete"}));
}

TEST(NoteDetail, NotesWithSectionsGoElsewhere)
{
    TFrameFixture f;
    auto plain = f.Note();
    auto withSections =
        f.Note(R"({"sections":[{"name":"s","title":"S","fields":[{"n":"a","t":"A","v":"1"}]}]})");
    EXPECT_TRUE(TFrmNoteDetail::CanShow(plain.get()));
    EXPECT_FALSE(TFrmNoteDetail::CanShow(withSections.get()));
    EXPECT_FALSE(TFrmNoteDetail::CanShow(nullptr));
    // The base refuses even a plain note, so a frame class has to bring its own CanShow to be
    // chosen.
    EXPECT_FALSE(TFrmDetailBase::CanShow(plain.get()));
    const std::vector<TDetailFrameClass> classes{DetailFrameClassOf<TFrmNoteDetail>()};
    // The result points into the given list, so the list must outlive it. It is null when no class
    // accepts the item.
    EXPECT_EQ(FindDetailFrameClass(classes, plain.get()), &classes[0]);
    EXPECT_EQ(FindDetailFrameClass(classes, withSections.get()), nullptr);
    EXPECT_EQ(classes[0].ItemClass, 3);
}

TEST(NoteDetail, CreatedAndModifiedAreLocalTimesInTheLocalesFormat)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // A fixed locale and a fixed offset of 7200 seconds make the text the same on every machine:
    // time 0, midnight UTC, reads 2:00 AM.
    const QTimeZone plusTwo(2 * 3600);
    EXPECT_EQ(FormatItemTime(0, us, plusTwo), u"1/1/70 2:00 AM");
    TFrameFixture f;
    auto item = f.Note();
    TFrmNoteDetail frame;
    // Both are set before ShowItem, so the labels are filled with this locale and zone.
    frame.TimeLocale = us;
    frame.TimeZone = plusTwo;
    frame.ShowItem(item.get());
    EXPECT_EQ(frame.lblCreated->text(),
              QStringLiteral("Created: ") + FormatItemTime(item->GetCreated(), us, plusTwo));
    EXPECT_EQ(frame.lblModified->text(),
              QStringLiteral("Last modified on: ") + FormatItemTime(item->GetUpdated(), us, plusTwo));
    // The frame ends 6 pixels below the last label, and the created label starts 6 below the
    // attachment list; bottom() is the last pixel inside, hence the + 1.
    EXPECT_EQ(frame.height(), frame.lblModified->geometry().bottom() + 1 + 6);
    EXPECT_EQ(frame.lblCreated->y(), frame.lvAttachments->geometry().bottom() + 1 + 6);
}

TEST(NoteDetail, ConcealingToTheSameValueChangesNothing)
{
    TFrmNoteDetail frame;
    EXPECT_TRUE(frame.ConcealPasswords());
    // A new frame conceals already, so this call asks for the state it is in and must not flip it.
    frame.SetConcealPasswords(true);
    EXPECT_TRUE(frame.ConcealPasswords());
    frame.SetConcealPasswords(false);
    EXPECT_FALSE(frame.ConcealPasswords());
}

} // namespace
} // namespace lm
