// The import command's loop over the records of a file: the questions with their Yes to All
// and No to All, the folder paths found or made once, login records made through the login
// factory, and interchange records matched by identifier or title and replaced or added anew,
// with their attachments taken only from inside the import file's own folder. Records are
// written in one batch between two questions, and icon downloads are held back while a run
// imports.
#pragma once

#include "shell/uIntegrationApi.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lm {

class TKeychain;
class TKeychainBatch;
class TCloudKeychainFormat;

// Icon downloads held back for its lifetime, through the services installed when it began.
class TThumbDownloadHold
{
  public:
    TThumbDownloadHold();
    ~TThumbDownloadHold();
    TThumbDownloadHold(const TThumbDownloadHold&) = delete;
    TThumbDownloadHold& operator=(const TThumbDownloadHold&) = delete;

  private:
    IShellIntegration& m_services;
};

enum TImportAnswer { iaYes, iaNo, iaNoToAll, iaYesToAll };

class TImportRun
{
  public:
    using TAsk = std::function<TImportAnswer(const QString& question)>;

    TImportRun(TKeychain& vault, TAsk ask);
    ~TImportRun();

    // After Yes to All: the running count, for the progress window.
    std::function<void(int imported)> OnProgress;
    // Around the replace question, which the progress window must not cover.
    std::function<void(bool visible)> OnProgressVisible;

    // The interchange text, one record a line; `importFile` places the attachments folder.
    void ImportInterchange(QByteArrayView text, const QString& importFile);
    void ImportLogins(ILmImportSource& source);

    // The records written to the vault.
    int Imported() const { return m_imported; }
    // The vault locked while a question was open: the run ended there.
    bool StoppedByLock() const { return m_stoppedByLock; }
    // What was left out: records of kinds without an item class, files outside the import
    // file's folder, records whose batch could not be written.
    const QStringList& Skipped() const { return m_skipped; }
    // What the reader's rules changed in the records written, one line an item.
    const QStringList& Changed() const { return m_changed; }
    // Why records could not be written to the vault, for the user; empty when all were.
    const QString& WriteFailure() const { return m_writeFailure; }
    // The folder of the path (innermost first), made where missing; empty for no path.
    QByteArray FolderOf(const QStringList& path);

  private:
    // Runs one import loop with icon downloads held back; what it gathered is written however
    // the loop ends.
    void Batched(const std::function<void()>& loop);
    // Writes go into a batch, so that the vault's files and index are written once for all the
    // records that follow a question, rather than once per record.
    void OpenBatch();
    // A record made; it is written with its batch, at the next question or the end of the run.
    void Gathered(const QString& title);
    // Writes the batch, then the attachments of its records; a batch that fails leaves its
    // records out and listed.
    void Flush();
    // The question is only made when it is asked: after Yes to All it never is.
    bool AskImport(const std::function<QString()>& question);
    bool ImportLogin(const TLmImportLogin& record, const QString& importFolder);
    // The icon setting and folder, read once a run: each new login with a location would read
    // them again.
    const TLmIconRequests& IconRequests();
    void ImportRecord(TCloudKeychainFormat& readers, QByteArrayView text,
                      const QList<QByteArray>& folderTexts, const QString& importFile);
    bool ReplaceItem(TCloudKeychainFormat& readers, QByteArrayView text, const TLmOverview& existing,
                     const QByteArray& folder);
    QByteArray AddNew(TCloudKeychainFormat& readers, QByteArrayView text, int kind, const QByteArray& folder);

    TKeychain& m_vault;
    TAsk m_ask;
    int m_imported = 0;
    std::unique_ptr<TKeychainBatch> m_batch;
    // The records of the open batch, and the files to attach once it is written.
    QStringList m_gathered;
    QStringList m_gatheredChanges;
    std::vector<std::pair<QByteArray, QStringList>> m_attachments;
    bool m_yesToAll = false;
    bool m_replaceAll = false;
    bool m_neverReplace = false;
    bool m_stoppedByLock = false;
    std::optional<TLmIconRequests> m_icons;
    QStringList m_skipped;
    QStringList m_changed;
    QString m_writeFailure;

    QString WriteFailureText() const;
    // The vault's items read once per run, by identifier (upper case) and by title (lower case),
    // so that matching stays linear over a large file.
    void IndexItems();
    void Indexed(const TLmOverview& overview);
    QHash<QByteArray, TLmOverview> m_byUuid;
    QHash<QString, TLmOverview> m_byTitle;
    // Folder titles in lower case under a parent, to the folder's identifier.
    QHash<QByteArray, QHash<QString, QByteArray>> m_folders;
};

// The question for a login record: its title, and its user name and domain when it has them.
QString LoginQuestion(const TLmImportLogin& record);
// The question as a message box shows it: lines with tabs become the rows of a table, so that
// their values line up whatever the font; everything else is plain text.
QString QuestionAsRichText(const QString& question);
// The files of "attachments/<uuid>" beside the import file, for a uuid of 32 hexadecimal
// characters whose folder resolves below "attachments": files only, names beginning "._" not.
QStringList InterchangeAttachments(const QString& importFile, QStringView uuid);
// The files that lie below `folder` once resolved; the others go to `refused`.
QStringList FilesBelow(const QString& folder, const QStringList& files, QStringList& refused);

// Fills a new, unlocked vault with the demo items of the built-in demo resource; the number
// imported.
int ImportDemoItems(TKeychain& vault);

} // namespace lm
