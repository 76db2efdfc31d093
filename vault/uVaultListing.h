// The data folder of an open vault as the vault-wide questions last read it: its item files
// with their texts, and the answers already given over them. It stays valid while the folder
// keeps its stamp and each file its own: a file that another writer rewrote in place leaves the
// folder's stamp as it was. The files are looked at again at most once a second and at the
// first look after a lock. A folder or file changed too recently to tell two changes apart is
// read again each time.
#pragma once

#include "foundation/VqFile.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lm {

class TLmVaultListing
{
  public:
    // What the questions read of a found file; a whole TSearchRec carries a search's state,
    // hundreds of bytes that ten thousand entries would keep for nothing.
    struct TFound
    {
        TFileAge Time = 0;
        int Attr = 0; // beside the time, in one word with it
        qint64 Size = 0;
        QString Name; // in the folder; the whole path is made when asked, as every entry shares
                      // the folder's part of it
    };
    // Moved, never copied: the texts are kept once.
    struct TEntry
    {
        TEntry() = default;
        TEntry(TEntry&&) = default;
        TEntry& operator=(TEntry&&) = default;
        TEntry(const TEntry&) = delete;
        TEntry& operator=(const TEntry&) = delete;

        TFound Rec;
        qint64 ModifiedNs = 0; // 0 when the broker listed it: its age alone is known
        // Read on first use; let go once a memo stands for it, as it then answers every pass.
        std::optional<QByteArray> Text;
        // What the format worked out of the text, once: later passes ask it again of nothing.
        std::shared_ptr<const TKeychainFormat::TTextMemo> Memo;
        bool Memoed = false;
    };

    // The folder's entries as they are now; the answers start empty.
    explicit TLmVaultListing(const QString& folder, const QString& extension);

    const QString& Folder() const { return m_folder; }
    // Whether the folder and its files still hold what was read, so that the answers may be
    // reused.
    bool IsCurrent();
    // Every file and the folder were older than a stamp step when read: a file that keeps its
    // nanosecond stamp still holds the text read of it.
    bool IsSettled() const { return m_settled; }
    // The same for two listings of the same files with the same stamps, so that what was
    // worked out over one holds over the next.
    quint64 Generation() const { return m_generation; }
    std::vector<TEntry>& Entries() { return m_entries; }
    QString PathOf(const TEntry& entry) const { return m_folder + entry.Rec.Name; }
    // Whether the entry is of the file at the path.
    bool IsEntryOf(const TEntry& entry, QStringView path) const;
    const QByteArray& TextOf(TEntry& entry) const;
    // The text a pass hands the format for a prepared entry: the text kept, else an empty text
    // of its own address that the entry's memo stands for.
    static QByteArrayView VisitedText(const TEntry& entry);
    // Reads the texts not read yet of these entries, spread over a few threads, and has the
    // format work out the memos they lack; each entry is then one the text and memo are kept of.
    void Prepare(TKeychainFormat& format, const std::vector<TEntry*>& entries) const;

    // Answers by question; emptied on every lock, as they hold decrypted overviews.
    const TLmOverviews* Listed(const QByteArray& question) const;
    bool HasAnswers() const { return !m_listed.isEmpty(); }
    void SetListed(const QByteArray& question, TLmOverviews overviews);
    // The first overview of the question's answer whose uuid is this one, case ignored; null
    // when the answer holds none or there is no answer. The answer's index is made at its first
    // look-up and goes with it, so that a fill need not copy or pass over the whole listing.
    const TLmOverview* FindListed(const QByteArray& question, QByteArrayView uuid);
    QHash<QByteArray, qint64>& Counted() { return m_counted; }
    void ForgetAnswers();

  private:
    // The folder's entries read here, their statuses asked on a few threads.
    void ReadFolder();
    void AddEntry(const QString& name, TFileAge time, qint64 size, int attr);
    // Whether every entry's file still has the stamp it was read with.
    bool RecheckFiles() const;
    quint64 FilesHash() const;

    QString m_folder;
    QString m_extension;
    TFileStamp m_stamp;
    bool m_settled = false;
    qint64 m_checkedMs = 0; // when the files' stamps were last looked at; 0 for never
    quint64 m_generation = 0;
    std::vector<TEntry> m_entries;
    struct TAnswer
    {
        TLmOverviews Overviews;
        // Each overview's place, after the hash of its uuid in lower case, sorted; empty until
        // the first look-up.
        std::vector<std::pair<quint64, quint32>> ByUuid;
        bool Indexed = false;
    };
    QHash<QByteArray, TAnswer> m_listed;
    QHash<QByteArray, qint64> m_counted;
};

} // namespace lm
