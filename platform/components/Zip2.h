// The zip component over libzip: a new archive of a folder tree, written whole or not at all;
// reading an archive's entries and unpacking them only below a target folder.
#pragma once

#include "platform/components/SafeJoin.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace lm {

// Writes `zipFile` afresh (an old file of that name is replaced) holding every listed file
// under its name without folders. False for an empty list, a file that cannot be read, two
// files of the same bare name, or an archive that cannot be written; no partial archive stays.
bool WriteZipOfFiles(const QString& zipFile, const QStringList& files);

struct TZipEntry
{
    // As stored, "/" between folders.
    QString Name;
    qint64 Size = 0;
    qint64 CompressedSize = 0;
    bool IsFolder = false;
    // A link, device, pipe or socket entry, which is never unpacked.
    bool IsSpecial = false;
};

class TZip2
{
  public:
    TZip2();
    ~TZip2();
    TZip2(const TZip2&) = delete;
    TZip2& operator=(const TZip2&) = delete;

    // Asked between steps and files while the archive is written; true stops the writing.
    void SetStopRequest(std::function<bool()> stopRequested);

    // Called on the packing threads with each member file's name and bytes, as they go into
    // the archive (a file read again is handed over again); WriteZipAndClose sums what it
    // returns into Tally(), so that a caller counting the archived files reads none of them.
    void SetMemberTally(std::function<qint64(const QString& name, QByteArrayView bytes)> tally);
    // The sum of the tally over the members of the archive last written.
    qint64 Tally() const { return m_tally; }

    // Starts a new archive at the path; nothing is written before WriteZipAndClose.
    bool NewZip(const QString& zipFile);
    // Every regular file below the folder, hidden ones included, named by its path relative to
    // the folder with "/"; symbolic links are skipped and never followed. The files are read
    // and compressed (on worker threads, a few ahead of the writer) by WriteZipAndClose; a file
    // whose stamp changes while it is read is read again, up to three times.
    bool AppendFolder(const QString& folder);
    // Writes the archive beside its path and renames it into place; on failure or a stop
    // nothing of it stays.
    bool WriteZipAndClose();

    bool OpenZip(const QString& zipFile);
    int NumEntries() const;
    std::optional<TZipEntry> GetEntry(int index) const;
    // The entry's bytes when it is a file of at most `maxSize` bytes, else nullopt.
    std::optional<QByteArray> ReadEntry(int index, qint64 maxSize) const;
    // Unpacks one entry below the folder (through SafeJoin; files 0600, folders 0700).
    bool ExtractEntry(int index, const QString& folder, TUnpackBudget& budget);
    // Unpacks every entry; the number unpacked, or -1 at the first entry refused or failed.
    int Unzip(const QString& folder, const TUnpackLimits& limits = {});
    // Forgets an open or unwritten archive.
    void CloseZip();

    QString LastErrorText() const { return m_lastError; }

    struct TState;

  private:
    bool Fail(const QString& text);
    // Hands the listed member files to libzip, to be read and compressed while it writes.
    bool AddMembers();

    std::unique_ptr<TState> m_state;
    QString m_lastError;
    qint64 m_tally = 0;
};

} // namespace lm
