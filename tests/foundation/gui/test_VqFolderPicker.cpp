/*
 * Opens the real folder dialog and answers it from inside, through a timer that runs in the
 * dialog's own event loop.
 */
#include "foundation/gui/VqFolderPicker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace lm;

TEST(FolderPicker, BrowseForFolderStartsAtThePathAndGivesTheChoice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString start = QDir(dir.path()).canonicalPath();
    QString seenDirectory;
    QPoint seenCentre;
    // Must be set up before BrowseForFolder, which blocks until the dialog closes.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seenDirectory = dialog->directory().canonicalPath();
        seenCentre = dialog->frameGeometry().center();
        // Queued, so that the dialog closes only after this handler has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    QString path = start + u'/';
    ASSERT_TRUE(BrowseForFolder(nullptr, QStringLiteral("Open existing Lockmere Vault"), path));
    EXPECT_EQ(seenDirectory, start);
    EXPECT_EQ(QDir(path).canonicalPath(), start);
    const QPoint workCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels allow for rounding when the centres are computed.
    EXPECT_LE((seenCentre - workCentre).manhattanLength(), 2);
}
