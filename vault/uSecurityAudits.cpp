#include "vault/uSecurityAudits.h"

#include "foundation/uDates.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uJavaScript.h"
#include "foundation/uParallel.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uAuditRules.h"
#include "vault/uBeaconry.h"
#include "vault/uCategories.h"
#include "vault/uCategoryFacts.h"
#include "vault/uKeychain.h"
#include "vault/uPasswordStrength.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringEncoder>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace lm {

namespace {

constexpr int MaxAlertLength = 256;

// The translated text with each "%s" in turn replaced by the next value, cut for the alert bar.
QString AlertText(const char* text, std::initializer_list<QString> values)
{
    return TranslateFormat(text, values).left(MaxAlertLength);
}

// A disclosure is stored at midnight UTC of its day; local time would show the day before west
// of UTC.
QString DisclosureDay(qint64 fixTime)
{
    const QDate day = QDateTime::fromSecsSinceEpoch(fixTime, Qt::UTC).date();
    TDateTime date = 0;
    return TryEncodeDate(day.year(), day.month(), day.day(), date) ? FormatShortDate(date) : QString();
}

TLmColumns AuditColumns(const char* second)
{
    return {MakeColumn(Translate(LM_TR_NOOP("Title")), TLmDataType::dtString),
            MakeColumn(Translate(second), TLmDataType::dtString),
            MakeColumn(Translate(LM_TR_NOOP("Modified")), TLmDataType::dtDate)};
}

TLmItemClass LoginClass()
{
    return ItemClassOfKind(TLmLogin::ClassKind);
}

// The login's details, decrypted and parsed; nullptr when there are none or they cannot be read.
std::unique_ptr<TJSONObject> ReadDetails(TKeychainFormat& format, const QByteArray& uuid)
{
    try {
        return format.ParseDetails(uuid);
    } catch (const ELockmere&) {
        return nullptr;
    }
}

// The newest "time" of the password history, as GetPasswordInfo reads it.
qint64 NewestHistoryTime(const TJSONObject* details)
{
    qint64 newest = 0;
    const TJSONArray* history = nullptr;
    if (GetJSONArray(details, "passwordHistory", history))
        for (qsizetype i = 0; i < history->Count(); ++i) {
            const TJSONObject* entry = nullptr;
            if (GetJSONArrayObject(history, i, entry))
                newest = std::max(newest, ReadJSONInt64(entry, "time", 0));
        }
    return newest;
}

// The login's password facts go into `login`, its password (nil when there is none or the
// details could not be read) to the caller.
ISecureStringW LoginOfDetails(const TJSONObject* details, TLmCategoryFacts::TLogin& login)
{
    login.Read = true;
    login.Password = {};
    if (!details)
        return {};
    ISecureStringW password = ItemPassword(details);
    login.Password.HasPassword = !IsSecureStringEmpty(password);
    login.Password.NewestHistoryTime = NewestHistoryTime(details);
    return password;
}

// Decrypts the login alone.
ISecureStringW ReadLogin(TKeychainFormat& format, const QByteArray& uuid, TLmCategoryFacts::TLogin& login)
{
    return LoginOfDetails(ReadDetails(format, uuid).get(), login);
}

// The strength of the password's text under the settings' strength factor, read once by the caller.
int StrengthOfText(QStringView password, double factor)
{
    if (password.isEmpty())
        return 0;
    QStringEncoder encoder(QStringEncoder::Utf8);
    TWipedBuffer<char> utf8(encoder.requiredSpace(password.size()));
    const char* end = encoder.appendToBuffer(utf8.data(), password);
    return GetPasswordStrength(QByteArrayView(utf8.data(), end - utf8.data()), factor);
}

int StrengthOfPassword(const ISecureStringW& password)
{
    if (IsSecureStringEmpty(password))
        return 0;
    const ISecureStringA utf8 = SecureStringWToA(password);
    return GetPasswordStrength(utf8->Text().view());
}

TPasswordInfo PasswordInfoOf(TKeychainFormat& format, const QByteArray& uuid, TLmCategoryFacts& facts)
{
    TLmCategoryFacts::TLogin& login = facts.Login(uuid);
    if (!login.Read)
        ReadLogin(format, uuid, login);
    return login.Password;
}

qint64 CreatedAtOf(TKeychainFormat& format, const QByteArray& uuid, TLmCategoryFacts& facts)
{
    TLmCategoryFacts::TLogin& login = facts.Login(uuid);
    if (!login.Created)
        login.Created = format.ItemCreatedAt(uuid);
    return *login.Created;
}

// Copies of passwords in a few large wiped buffers, locked in memory as every secret is: a
// buffer of its own for each password of a large vault would use up the small pool of locked
// memory that every short secret comes from, and leave the rest of the pass to the slow path.
class THeldPasswords
{
  public:
    // A view of the copy, valid while this lives.
    QStringView Hold(QStringView password)
    {
        if (password.isEmpty())
            return {};
        if (m_buffers.empty() || m_buffers.back()->size() - m_used < password.size()) {
            m_buffers.push_back(
                std::make_unique<TWipedBuffer<char16_t>>(std::max(kBufferSize, password.size())));
            m_used = 0;
        }
        char16_t* copy = m_buffers.back()->data() + m_used;
        std::copy(password.utf16(), password.utf16() + password.size(), copy);
        m_used += password.size();
        return {copy, password.size()};
    }

  private:
    // 64 KiB, the largest buffer that is locked.
    static constexpr qsizetype kBufferSize = 32 * 1024;
    std::vector<std::unique_ptr<TWipedBuffer<char16_t>>> m_buffers;
    qsizetype m_used = 0;
};

// What the one pass read of a login.
struct TLoginRead
{
    QStringView Password;
    std::optional<int> HeldStrength;
};

// The login's strength as ItemStrength gives it, worked out by `calculate`; one worked out goes
// into `worked`, for the format to keep.
int StrengthOfRead(TKeychainFormat& format, const QByteArray& uuid, const TLoginRead& read,
                   const TStrengthCallback& calculate, QHash<QByteArray, int>& worked)
{
    if (!read.HeldStrength)
        return format.ItemStrength(uuid, calculate);
    if (*read.HeldStrength != 0)
        return *read.HeldStrength;
    const int strength = calculate(format, uuid);
    worked.insert(uuid, strength);
    return strength;
}

// The strength of each login at `positions` of `reads`, worked out over a few threads; -1 for
// the others.
std::vector<int> WorkOutStrengths(const std::vector<const TLoginRead*>& reads,
                                  const std::vector<std::size_t>& positions, double factor)
{
    std::vector<int> strengths(reads.size(), -1);
    // The common-password list is read on first use: here, not on some thread of the pass.
    CommonPasswordCount();
    ParallelFor(positions.size(), [&](std::size_t i) {
        strengths[positions[i]] = StrengthOfText(reads[positions[i]]->Password, factor);
    });
    return strengths;
}

// The one pass that decrypts every login of the listing, read in one pass over the item files:
// the facts and the strength of each, and the duplicate hits. `asked` is the login whose
// strength the format asks for while the pass runs; its strength goes back as that question's
// answer instead of being asked again.
void ReadEveryLogin(TKeychain& keychain, const TLmOverviews& records, TLmCategoryFacts& facts,
                    const QByteArray& asked)
{
    TKeychainFormat& format = *keychain.GetFormat();
    QSet<QByteArray> uuids;
    uuids.reserve(qsizetype(records.size()));
    for (const TLmOverview& record : records)
        uuids.insert(record.Uuid);
    THeldPasswords passwords;
    QHash<QByteArray, TLoginRead> reads;
    reads.reserve(uuids.size());
    keychain.ReadItems(uuids, [&](const QByteArray& uuid, TItemRead read) {
        TLmCategoryFacts::TLogin& login = facts.Login(uuid);
        if (!login.Created)
            login.Created = read.Created;
        const ISecureStringW password = LoginOfDetails(read.Details.get(), login);
        reads.insert(uuid, {passwords.Hold(password ? password->View() : QStringView()), read.HeldStrength});
    });
    // The strengths the loop below may ask for, worked out beforehand.
    const TLoginRead unread;
    std::vector<const TLoginRead*> readOf(records.size(), &unread);
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto found = reads.constFind(records[i].Uuid);
        if (found != reads.constEnd())
            readOf[i] = &*found;
        if (facts.Login(records[i].Uuid).Strength < 0 && readOf[i]->HeldStrength.value_or(0) == 0)
            unknown.push_back(i);
    }
    const double factor = ReadSettingFloat(siStrengthFactor);
    const std::vector<int> strengths = WorkOutStrengths(readOf, unknown, factor);
    TDuplicatePasswordGroups groups;
    std::vector<int> hits;
    TLmCategoryFacts::TListedRecords duplicates;
    duplicates.Of = records.size();
    QHash<QByteArray, int> worked;
    for (int i = 0; i < int(records.size()); ++i) {
        const QByteArray& uuid = records[std::size_t(i)].Uuid;
        TLmCategoryFacts::TLogin& login = facts.Login(uuid);
        const TLoginRead& read = *readOf[std::size_t(i)];
        const TStrengthCallback calculate = [&](TKeychainFormat&, const QByteArray&) {
            const int known = strengths[std::size_t(i)];
            return known >= 0 ? known : StrengthOfText(read.Password, factor);
        };
        if (login.Strength < 0)
            login.Strength = uuid == asked ? calculate(format, uuid)
                                           : StrengthOfRead(format, uuid, read, calculate, worked);
        hits.clear();
        groups.Add(i, read.Password, hits);
        for (const int position : hits)
            duplicates.Records.push_back({position, records[std::size_t(position)].Uuid, 0});
    }
    facts.DuplicateHits() = std::move(duplicates);
    format.KeepStrengths(worked);
}

bool DuplicatesKnown(TLmCategoryFacts& facts, const TLmOverviews& records)
{
    return facts.DuplicateHits() && TLmCategoryFacts::StillListed(*facts.DuplicateHits(), records);
}

} // namespace

void LearnLoginStrengths(TLmCategories& categories)
{
    TKeychain* keychain = categories.Keychain();
    if (!keychain || keychain->IsLocked())
        return;
    TLmOverviews records;
    keychain->GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), false, records);
    TLmCategoryFacts& facts = categories.Facts();
    TKeychainFormat& format = *keychain->GetFormat();
    for (const TLmOverview& record : records) {
        TLmCategoryFacts::TLogin& login = facts.Login(record.Uuid);
        if (login.Strength >= 0)
            continue;
        // A held strength costs no decryption; a zero one may be a login without a password,
        // which only its details tell.
        if (const int held = format.ItemStrength(record.Uuid, {}); held != 0) {
            login.Strength = held;
            continue;
        }
        if (!DuplicatesKnown(facts, records))
            ReadEveryLogin(*keychain, records, facts, {});
        return;
    }
}

// ---- TLmWeakPasswords ----

TLmWeakPasswords::TLmWeakPasswords(TLmCategories* categories, TFillRowEvent fillRow)
    : TLmSecurityAudit(categories, std::move(fillRow), AuditColumns(LM_TR_NOOP("Location")),
                       Translate(LM_TR_NOOP("Weak Passwords")), LoginClass(), "weak-passwords")
{
}

void TLmWeakPasswords::Refresh(QStringView search, bool deep)
{
    const TLmOverviews records = StartAudit();
    if (records.empty())
        return;
    TKeychain* keychain = GetKeychain();
    TCloudKeychainFormat& format = *keychain->GetFormat();
    TLmCategoryFacts& facts = Categories()->Facts();
    const int threshold = ReadSettingInteger(siWeakPasswordStrength);
    // A strength the format does not hold needs the login decrypted: the pass that groups the
    // duplicates decrypts every login once and learns every strength on the way, so that a
    // refresh of both audits decrypts each login once.
    const TStrengthCallback calculator = [&](TKeychainFormat&, const QByteArray& uuid) {
        if (!DuplicatesKnown(facts, records))
            ReadEveryLogin(*keychain, records, facts, uuid);
        TLmCategoryFacts::TLogin& login = facts.Login(uuid);
        if (login.Strength < 0)
            login.Strength = StrengthOfPassword(ReadLogin(format, uuid, login));
        return login.Strength;
    };
    for (const TLmOverview& record : records) {
        int strength = facts.Login(record.Uuid).Strength;
        if (strength < 0) {
            strength = format.ItemStrength(record.Uuid, calculator);
            facts.Login(record.Uuid).Strength = strength;
        }
        if (strength > threshold)
            continue;
        ++m_itemsCount;
        if (keychain->ItemMatches(record, search, deep))
            AddLogin(record);
    }
}

// ---- TLmDuplicatePasswords ----

TLmDuplicatePasswords::TLmDuplicatePasswords(TLmCategories* categories, TFillRowEvent fillRow)
    : TLmSecurityAudit(categories, std::move(fillRow), AuditColumns(LM_TR_NOOP("Location")),
                       Translate(LM_TR_NOOP("Duplicated Passwords")), LoginClass(), "duplicate-passwords")
{
}

void TLmDuplicatePasswords::Refresh(QStringView search, bool deep)
{
    const TLmOverviews records = StartAudit();
    if (records.empty())
        return;
    TKeychain* keychain = GetKeychain();
    TLmCategoryFacts& facts = Categories()->Facts();
    if (!DuplicatesKnown(facts, records))
        ReadEveryLogin(*keychain, records, facts, {});
    for (const TLmCategoryFacts::TListed& hit : facts.DuplicateHits()->Records) {
        ++m_itemsCount;
        const TLmOverview& record = records[std::size_t(hit.Position)];
        if (keychain->ItemMatches(record, search, deep))
            AddLogin(record);
    }
}

// ---- TLmHeartbleed ----

TLmHeartbleed::TLmHeartbleed(TLmCategories* categories, TFillRowEvent fillRow)
    : TLmSecurityAudit(categories, std::move(fillRow), AuditColumns(LM_TR_NOOP("Domain")),
                       Translate(LM_TR_NOOP("Heartbleed")), LoginClass(), "heartbleed")
{
}

void TLmHeartbleed::Refresh(QStringView search, bool deep)
{
    TLmOverviews records = StartAudit();
    if (records.empty())
        return;
    TKeychain* keychain = GetKeychain();
    TCloudKeychainFormat& format = *keychain->GetFormat();
    TLmCategoryFacts& facts = Categories()->Facts();
    const THeartbleedList list;
    const qint64 cutoff = HeartbleedCutoff();
    // The cheap tests first: only logins on listed sites are read, and decrypted when no other
    // audit did so in this state of the vault.
    for (TLmOverview& record : records) {
        if (!keychain->ItemMatches(record, search, deep))
            continue;
        const QString key = facts.LocationKey(record);
        if (!list.Contains(key))
            continue;
        if (CreatedAtOf(format, record.Uuid, facts) > cutoff)
            continue;
        const TPasswordInfo info = PasswordInfoOf(format, record.Uuid, facts);
        if (!info.HasPassword || info.NewestHistoryTime > cutoff)
            continue;
        ++m_itemsCount;
        AddLogin(record)->SetSecurityAlert(
            AlertText(
                LM_TR_NOOP(
                    "%s appeared vulnerable for Heartbleed on April 8, 2014. Please update your password."),
                {key}),
            {});
    }
}

// ---- TLmBeaconry ----

TLmBeaconry::TLmBeaconry(TLmCategories* categories, TFillRowEvent fillRow)
    : TLmSecurityAudit(categories, std::move(fillRow), AuditColumns(LM_TR_NOOP("Domain")),
                       Translate(LM_TR_NOOP("Beaconry")), LoginClass(), "beaconry")
{
}

void TLmBeaconry::Refresh(QStringView search, bool deep)
{
    TLmOverviews records = StartAudit();
    if (records.empty())
        return;
    const TBeaconryDatabase database(m_databasePath.isEmpty() ? BeaconryDatabasePath() : m_databasePath);
    if (!database.IsConnected())
        return;
    TKeychain* keychain = GetKeychain();
    TCloudKeychainFormat& format = *keychain->GetFormat();
    TLmCategoryFacts& facts = Categories()->Facts();
    // A login is decrypted only when its host or location key has a row that can hit.
    for (TLmOverview& record : records) {
        if (record.Location.isEmpty() || !keychain->ItemMatches(record, search, deep))
            continue;
        // Hosts compare without case; the database holds them in lower case.
        const QString host = ExtractHost(record.Location).toLower();
        const TBeaconryRows hostRows = database.DomainRows(host);
        std::optional<TBeaconryRows> keyRows;
        if (hostRows.empty()) {
            keyRows = database.DomainRows(facts.LocationKey(record).toLower());
            if (keyRows->empty())
                continue;
        }
        const TPasswordInfo info = PasswordInfoOf(format, record.Uuid, facts);
        if (!info.HasPassword)
            continue;
        const qint64 created = CreatedAtOf(format, record.Uuid, facts);
        QString domain = host;
        TBeaconryHit hit = TBeaconryDatabase::HitOf(hostRows, info.NewestHistoryTime, created);
        if (hit.Action == 0) {
            domain = facts.LocationKey(record).toLower();
            if (!keyRows)
                keyRows = database.DomainRows(domain);
            hit = TBeaconryDatabase::HitOf(*keyRows, info.NewestHistoryTime, created);
        }
        if (hit.Action == 0)
            continue;
        ++m_itemsCount;
        const QString key = facts.LocationKey(record);
        const QString text =
            hit.Action == 9
                ? AlertText(
                      LM_TR_NOOP("We believe %s is vulnerable. We recommend avoiding this website until the "
                                 "issue is fixed."),
                      {key})
                : AlertText(
                      LM_TR_NOOP("%s appeared vulnerable on %s and has since been fixed. Please update your "
                                 "password."),
                      {key, DisclosureDay(hit.FixTime)});
        AddLogin(record)->SetSecurityAlert(text, BeaconryAlertUrl(domain));
    }
}

} // namespace lm
