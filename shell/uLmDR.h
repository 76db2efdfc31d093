// The attachments of error and diagnostics reports: report files in a private folder of this
// run, the settings export in the registry editor's text form, folder listings, the crash
// log's sections, the agent's log, the zip and the mail that carries them.
#pragma once

#include "platform/win/WinRegistry.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace lm {

constexpr UINT LM_AGENT_SAVE_LOG = 0x800F;

class TLmDR
{
  public:
    TLmDR() = delete;

    // The name alone for an empty folder, else folder and name with exactly one "/" between.
    static QString CombinePath(const QString& folder, const QString& name);

    // This run's report folder: made once, mode 0700, with an unpredictable name inside the
    // user's private runtime folder; removed with its files when the program ends normally.
    // Empty when it cannot be made.
    static QString ReportFolder();
    // Keeps the folder after the program ends (a crash report the user must still find).
    static void KeepReportFolder();
    // <report folder>/<program file name><suffix>; an old file of that name is deleted first.
    static QString ReportFileName(const QString& suffix);
    // Creates the file anew (O_EXCL, O_NOFOLLOW, 0600) and writes `text`; false, with no file
    // left, when that fails. Files of reports are written only this way.
    static bool WriteReportFile(const QString& path, QByteArrayView text);
    // A name taken from outside (a browser profile) as one safe part of a file name.
    static QString SafeNamePart(const QString& name);

    // True when the agent saved its log into the report folder within five seconds.
    static bool GetAgentLog(QString& file);
    // The vault data folder of the Location setting, without a trailing "/".
    static QString ReportVaultDataFolder();

    static QString RootKeyName(HKEY root);
    // Backslashes doubled, quotes escaped, the whole enclosed in `quote`.
    static QString QuoteRegText(const QString& text, QChar quote);
    // The key and its sub-keys as registry-editor text, private settings left out; empty
    // when the key cannot be opened.
    static QString ExportRegistryKey(HKEY root, const QString& key);
    // The header and the exports of both product keys.
    static QString SettingsExport();
    // A tab-indented listing of the folder tree; with `sort`, files newest first and folder
    // lines last. Links are listed, never followed.
    static QString FolderListing(const QString& folder, bool sort);
    // Every file under its bare name; false for an empty list.
    static bool ZipFiles(const QString& zipFile, const QStringList& files);
    // The log reduced to the sections whose header begins with one of `sections`.
    static QString FilterReportSections(const QString& log, const QStringList& sections, bool prompt);

    // "Lockmere <version> error report".
    static QString ReportSubject();
    static QString SupportAddress();
    // Hands the mail to the desktop's mail program (xdg-email); false when there is none or
    // it fails, so that the caller can offer to save the report instead.
    static bool SendMail(const QString& subject, const QString& body, const QStringList& attachments);
};

} // namespace lm
