#include "vault/uSecurityAudits.h"

#include "foundation/uDates.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uJavaScript.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uAuditRules.h"
#include "vault/uBeaconry.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"
#include "vault/uPasswordStrength.h"

#include <optional>

namespace lm {

namespace {

constexpr int MaxAlertLength = 256;

// The translated text with each "%s" in turn replaced by the next value, cut for the alert bar.
QString AlertText(const char* text, std::initializer_list<QString> values)
{
    return TranslateFormat(text, values).left(MaxAlertLength);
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

// The item's password in its wiped holder; nil when there is none or the item cannot be read.
ISecureStringW LoginPassword(TKeychainFormat& format, const QByteArray& uuid)
{
    try {
        const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
        return details ? ItemPassword(details.get()) : ISecureStringW();
    } catch (const ELockmere&) {
        return {};
    }
}

int StrengthOf(TKeychainFormat& format, const QByteArray& uuid)
{
    const ISecureStringW password = LoginPassword(format, uuid);
    if (IsSecureStringEmpty(password))
        return 0;
    const ISecureStringA utf8 = SecureStringWToA(password);
    return GetPasswordStrength(utf8->Text().view());
}

} // namespace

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
    const int threshold = ReadSettingInteger(siWeakPasswordStrength);
    const TStrengthCallback calculator = [](TKeychainFormat& f, const QByteArray& uuid) { return StrengthOf(f, uuid); };
    for (const TLmOverview& record : records) {
        if (format.ItemStrength(record.Uuid, calculator) > threshold)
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
    TCloudKeychainFormat& format = *keychain->GetFormat();
    TDuplicatePasswordGroups groups;
    std::vector<int> hits;
    for (int i = 0; i < int(records.size()); ++i) {
        hits.clear();
        groups.Add(i, LoginPassword(format, records[std::size_t(i)].Uuid), hits);
        for (const int position : hits) {
            ++m_itemsCount;
            const TLmOverview& record = records[std::size_t(position)];
            if (keychain->ItemMatches(record, search, deep))
                AddLogin(record);
        }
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
    const THeartbleedList list;
    const qint64 cutoff = HeartbleedCutoff();
    // The cheap tests first: only logins on listed sites are read and decrypted.
    for (TLmOverview& record : records) {
        if (!keychain->ItemMatches(record, search, deep))
            continue;
        const QString key = record.GetLocationKey();
        if (!list.Contains(key))
            continue;
        if (format.ItemCreatedAt(record.Uuid) > cutoff)
            continue;
        const TPasswordInfo info = GetPasswordInfo(format, record.Uuid);
        if (!info.HasPassword || info.NewestHistoryTime > cutoff)
            continue;
        ++m_itemsCount;
        AddLogin(record)->SetSecurityAlert(
            AlertText(LM_TR_NOOP("%s appeared vulnerable for Heartbleed on April 8, 2014. Please update your password."),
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
    // A login is decrypted only when its host or location key has a row that can hit.
    for (TLmOverview& record : records) {
        if (record.Location.isEmpty() || !keychain->ItemMatches(record, search, deep))
            continue;
        // Hosts compare without case; the database holds them in lower case.
        const QString host = ExtractHost(record.Location).toLower();
        const TBeaconryRows hostRows = database.DomainRows(host);
        std::optional<TBeaconryRows> keyRows;
        if (hostRows.empty()) {
            keyRows = database.DomainRows(record.GetLocationKey().toLower());
            if (keyRows->empty())
                continue;
        }
        const TPasswordInfo info = GetPasswordInfo(format, record.Uuid);
        if (!info.HasPassword)
            continue;
        const qint64 created = format.ItemCreatedAt(record.Uuid);
        QString domain = host;
        TBeaconryHit hit = TBeaconryDatabase::HitOf(hostRows, info.NewestHistoryTime, created);
        if (hit.Action == 0) {
            domain = record.GetLocationKey().toLower();
            if (!keyRows)
                keyRows = database.DomainRows(domain);
            hit = TBeaconryDatabase::HitOf(*keyRows, info.NewestHistoryTime, created);
        }
        if (hit.Action == 0)
            continue;
        ++m_itemsCount;
        const QString key = record.GetLocationKey();
        const QString text =
            hit.Action == 9
                ? AlertText(LM_TR_NOOP("We believe %s is vulnerable. We recommend avoiding this website until the "
                                       "issue is fixed."),
                            {key})
                : AlertText(LM_TR_NOOP("%s appeared vulnerable on %s and has since been fixed. Please update your "
                                       "password."),
                            {key, FormatShortDate(UnixToLocalDateTime(hit.FixTime))});
        AddLogin(record)->SetSecurityAlert(text, BeaconryAlertUrl(domain));
    }
}

} // namespace lm
