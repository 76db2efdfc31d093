// The restore question answers 0, 1 or 2 by the button pressed, and shortens a long path.
#include "integration/fRestoreBackup.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Answers the modal question once for each way of leaving it, then checks the path label and
// default button on a dialog that is never shown. AskRestoreMode returns only after an answer, so
// the press must be queued before the call.
TEST(FrmRestoreBackup, AnswersByTheButtonPressed)
{
    const struct
    {
        const char* button; // nullptr: the window's close box
        int answer;
    } cases[] = {{"btnReplace", rmReplace},
                 {"btnRestoreNew", rmRestoreToNew},
                 {"btnCancel", rmCancel},
                 {nullptr, rmCancel}};
    for (const auto& c : cases) {
        // The zero timer fires once the dialog's own loop runs. Capturing c by reference holds
        // because the call below returns within the same pass.
        QTimer::singleShot(0, [&c] {
            auto* dialog = qobject_cast<TFrmRestoreBackup*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (c.button)
                dialog->findChild<QPushButton*>(QString::fromUtf8(c.button))->click();
            else
                dialog->close();
        });
        EXPECT_EQ(AskRestoreMode(nullptr, QStringLiteral("/home/u/Documents/Lockmere/Home 2.lmvault")),
                  c.answer)
            << (c.button ? c.button : "close");
    }
}

TEST(FrmRestoreBackup, ShortensTheFolderInTheMiddle)
{
    TFrmRestoreBackup dialog;
    // The path has 14 + 300 + 13 = 327 characters; the label must be shorter yet keep both ends,
    // so the cut falls among the x's.
    const QString path =
        QStringLiteral("/home/someone/") + QString(300, u'x') + QStringLiteral("/Home.lmvault");
    dialog.SetNewFolderName(path);
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lblNewFolderName"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("/home/")));
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("Home.lmvault")));
    EXPECT_LT(label->text().size(), path.size());
    // Enter therefore picks the new folder, not the replacement.
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("btnRestoreNew"))->isDefault());
}

} // namespace
} // namespace lm
