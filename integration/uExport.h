// The export writers: logins as delimited text, and every item as interchange records with
// its attachments in "attachments/<uuid>/" beside the file; the rule that enables the export
// window's OK; and the export command that the main window runs through the integration
// services. Export files hold every password in the clear, so they are made readable by this
// user alone.
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace lm {

class TKeychain;

// The export window's formats, by list index.
enum TLmExportFormat : int { efCSV = 0, efTabbed = 1, efLMIF = 2 };

// One login as the delimited writer takes it.
struct TLmExportLogin
{
    QString Title;
    QString Notes;
    QString UserName;
    ISecureStringW Password;
    QString Url;
};

// The file's bytes: the UTF-8 mark, the header, then a CR LF and a line of quoted values for
// each login, with a backslash before each backslash and quote; no line break at the end.
ISecureStringA DelimitedExportText(const std::vector<TLmExportLogin>& logins, QChar delimiter);
// The logins to write: the selected items that are logins, or with `selected` null every login.
std::vector<TLmExportLogin> CollectExportLogins(TKeychain& vault, const QList<QByteArray>* selected,
                                                const std::function<void(int index)>& progress = {});

// What the interchange writer made.
struct TLmInterchangeExport
{
    ISecureStringA Text; // the mark and the records, the separator line between two
    QList<QByteArray> Uuids;
    int Count = 0;
};
// The records of every item file of the vault (only the selected items', with `selected`).
// Raises ELmNotImpl when the vault's format cannot export.
TLmInterchangeExport InterchangeExportText(TKeychain& vault, const QList<QByteArray>* selected);
// The name an attachment is written under: its last path component; empty for names that
// cannot be a file of the folder (empty, ".", "..", control characters).
QString SafeAttachmentFileName(const QString& name);
// Writes the items' non-empty attachments below "attachments" beside the file; the number
// written.
int WriteExportAttachments(TKeychain& vault, const QList<QByteArray>& uuids, const QString& exportFile);

// Writes the bytes in place of the file, readable by this user alone; false when it could not.
bool WriteExportFile(const QString& fileName, QByteArrayView bytes);

// What the validation rule knows of the vault and the main window's selection.
struct TLmExportFacts
{
    bool Locked = true;
    int SelectedItems = 0;
    int SelectedLogins = 0;
    int Logins = 0; // the items of the Logins category
};
// Whether OK is enabled for the format and scope.
bool ExportAllowed(const TLmExportFacts& facts, int format, bool selectedOnly);
// The facts of the vault and a selection; `logins` below 0 counts the vault's logins.
TLmExportFacts ExportFactsOf(TKeychain& vault, const QList<QByteArray>& selected, int logins = -1);

// The boxes and dialogs the command shows; tests put their own in.
struct TLmExportUi
{
    // The chosen file, empty when cancelled.
    std::function<QString(QWidget* owner, const QString& filter, const QString& defaultExtension)>
        SaveFileName;
    // True for Retry.
    std::function<bool(QWidget* owner, const QString& message)> AskRetry;
    // 1 for OK (the unencrypted-export warning).
    std::function<int(QWidget* owner)> WarnUnencrypted;
    std::function<void(QWidget* owner, const QString& message)> ShowInformation;
};
void SetExportUi(TLmExportUi ui);

// The writers as the command runs them: the save dialog, the locked-file question, the
// warning (interchange only), the write and the count reported. The number of items written;
// 0 when nothing was.
int ExportDelimited(QWidget* owner, TKeychain& vault, const QList<QByteArray>* selected, QChar delimiter,
                    const QString& extension);
int ExportInterchange(QWidget* owner, TKeychain& vault, const QList<QByteArray>* selected);

// The export command: the export window with the rule over the facts, then the chosen writer.
// `selected` are the main window's selected items; `logins` the Logins category's count
// (below 0: counted here). False when cancelled or nothing was written.
bool ShowExport(QWidget* owner, TKeychain& vault, const QList<QByteArray>& selected, int logins = -1);

} // namespace lm
