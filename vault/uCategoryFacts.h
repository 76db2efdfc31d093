// What the category lists learnt about a vault's items at one state of its data folder, so that
// refreshing every list reads and decrypts each login at most once, and refreshing over an
// unchanged vault decrypts nothing: each login's password facts and strength, the duplicate
// hits, the favourites, the location keys. It holds no secret: passwords are looked at in their wiped holders
// while a pass runs and let go after it.
#pragma once

#include "foundation/VqFile.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace lm {

class TKeychain;

class TLmCategoryFacts
{
  public:
    struct TLogin
    {
        bool Read = false;      // its details were decrypted (or failed to open) in this state
        TPasswordInfo Password; // as GetPasswordInfo reads it; valid when Read
        int Strength = -1;      // -1 until known
        std::optional<qint64> Created;
    };

    // A login record's position in the listing the facts were taken from, and its uuid to check
    // that the listing is still that one.
    struct TListed
    {
        int Position = 0;
        QByteArray Uuid;
        qint64 Order = 0; // the favourite position, for favourites
    };
    struct TListedRecords
    {
        std::vector<TListed> Records;
        std::size_t Of = 0; // the number of records in the listing
    };

    // Makes these the facts of the vault's present state: what was learnt is kept while the data
    // folder keeps the stamp it had, that stamp had settled, no file was rewritten in place, and
    // the vault stays unlocked; otherwise everything is forgotten.
    void Sync(TKeychain& keychain);
    void Clear();

    // The login's facts, empty when nothing is known yet.
    TLogin& Login(const QByteArray& uuid) { return m_logins[uuid]; }

    // Every login of the listing with a password another one shares, in the audit's order;
    // unset until a pass grouped them.
    std::optional<TListedRecords>& DuplicateHits() { return m_duplicates; }
    // Every live item with a favourite position, unsorted; unset until counted.
    std::optional<TListedRecords>& Favourites() { return m_favourites; }

    // The record's location key (as GetLocationKey gives it), worked out once per location in
    // this state: the audits match every login by it at every refresh.
    const QString& LocationKey(TLmOverview& record);

    // Whether `records` has the listing's size and every listed record at its position.
    static bool StillListed(const TListedRecords& listed, const TLmOverviews& records);

  private:
    QString m_folder;
    TFileStamp m_stamp;
    bool m_settled = false;
    quint64 m_generation = 0;
    QHash<QByteArray, TLogin> m_logins;
    std::optional<TListedRecords> m_duplicates;
    std::optional<TListedRecords> m_favourites;
    QHash<QString, QString> m_locationKeys; // by location
};

} // namespace lm
