/*
 * Picks the built-in JSON template of an item kind and presents its sections, fields and menus as
 * objects, titled through the kind's translation table. CreateResourceTemplate maps the kind to a
 * resource name, and the first Sections call reads and parses that resource. Sections and fields
 * then look their answers up in the parsed JSON on demand, while those added in memory answer from
 * the values they were given. Both keep a reference to the template, so they must not outlive it.
 */
#include "vault/uResourceTemplate.h"

#include "foundation/uConstants.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "vault/uTemplateStrings.h"

#include "foundation/uTranslate.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>

#include <array>

namespace lm {

namespace {

bool SameAscii(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A lower-case ASCII first letter raised.
QString Capitalized(QString text)
{
    // The empty test has to come first, because front() needs a character and a failed translation
    // arrives here as an empty string.
    if (!text.isEmpty() && text.front() >= u'a' && text.front() <= u'z')
        text.front() = QChar(text.front().unicode() - 'a' + 'A');
    return text;
}

// The resource names of one kind, without the .json suffix. Rows are found by position, so a row's
// place in the table is its kind and a new one must not shift the others. A null name and an empty
// one differ: null makes HasResourceTemplate fail, empty lets it succeed.
struct TKindTemplates
{
    const char* Older; // nullptr: none; "": a template without a resource
    const char* Newer;
};

// clang-format off
constexpr std::array<TKindTemplates, LmItemKindCount> KindTemplates{{
    {nullptr, nullptr},                                                   // 0 tombstone
    {"", nullptr},                                                        // 1 login
    {"CreditCard_lmwalletitem", "CreditCard_template"},                   // 2
    {"SecureNote_lmaccountitem", "SecureNote_template"},                  // 3
    {"Identity_lmwalletitem", "Identity_template"},                       // 4
    {nullptr, nullptr},                                                   // 5 generated password
    {"License_lmwalletitem", "Softwarelicense_template"},                 // 6
    {"BankAccountUS_lmwalletitem", "BankAccount_template"},               // 7
    {"Database_lmaccountitem", "Database_template"},                      // 8
    {nullptr, nullptr},                                                   // 9 folder
    {"Email_lmaccountitem", "Email_template"},                            // 10
    {"Email_lmaccountitem_v2", "Email_template"},                         // 11
    {"InstantMessenger_lmaccountitem", nullptr},                          // 12
    {"FTP_lmaccountitem", nullptr},                                       // 13
    {"GenericAccount_lmaccountitem", nullptr},                            // 14
    {"MobileMe_lmaccountitem", nullptr},                                  // 15
    {"iTunes_lmaccountitem", nullptr},                                    // 16
    {"AmazonS3_lmaccountitem", nullptr},                                  // 17
    {"InternetServiceProvider_lmaccountitem", nullptr},                   // 18
    {"Router_lmaccountitem", "Router_template"},                          // 19
    {"UnixServer_lmaccountitem", "Server_template"},                      // 20
    {"Rewards_lmwalletitem", "Rewards_template"},                         // 21
    {"Membership_lmwalletitem", "Membership_template"},                   // 22
    {"Passport_lmwalletitem", "Passport_template"},                       // 23
    {"DriverLicense_lmwalletitem", "DriverLicense_template"},             // 24
    {"SSN_lmwalletitem", "SocialSecurityNumber_template"},                // 25
    {"HuntingLicense_lmwalletitem", "OutdoorLicense_template"},           // 26
}};
// clang-format on

struct TGroup
{
    const char* TypePrefix;
    const char* Caption;
};

// The captions are only marked for translation here; GetGroupCaption translates the one it picks,
// so they follow the language in use at that moment.
constexpr std::array<TGroup, 5> Groups{{
    {"wallet.financial", QT_TRANSLATE_NOOP("lm", "Financial Information")},
    {"wallet.computer", QT_TRANSLATE_NOOP("lm", "Computer and Network Information")},
    {"wallet.government", QT_TRANSLATE_NOOP("lm", "Government Certificates and Licenses")},
    {"wallet.onlineservices", QT_TRANSLATE_NOOP("lm", "Online Services")},
    {"wallet.membership", QT_TRANSLATE_NOOP("lm", "Membership Information")},
}};

// Lower-case resource name to resource path, built once.
const QHash<QString, QString>& TemplateIndex()
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        QDirIterator it(QStringLiteral(":/templates"), {QStringLiteral("*.json")}, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            // Keys are lower-cased here and again in ReadTemplateResource, which is what makes the
            // lookup ignore case. Only the last suffix is dropped, so "a.b.json" is stored as
            // "a.b".
            h.insert(it.fileInfo().completeBaseName().toLower(), path);
        }
        return h;
    }();
    return index;
}

const TJSONObject* AttributesOf(const TJSONObject* field)
{
    return ReadJSONObject(field, "attributes");
}

// A flag that is absent or not readable as a boolean counts as false.
bool ReadFlag(const TJSONObject* object, QByteArrayView name)
{
    bool value = false;
    return GetJSONBoolean(object, name, value) && value;
}

} // namespace

// ---- fields ----

TdtField::TdtField(const TLmResourceTemplate& owner, const TJSONObject* object, QByteArray name,
                   QString title, int kind)
    : m_owner(owner), m_object(object), m_name(std::move(name)), m_title(std::move(title)), m_kind(kind)
{
}

bool TdtField::IsCopyable() const
{
    if (TLmCustomField::IsCopyable())
        return true;
    // The two formats mark a copyable field under different keys, so the owner's format decides
    // which one is read.
    return ReadFlag(m_object, m_owner.IsLmVault() ? "isUsername" : "buttons");
}

bool TdtField::IsLink() const
{
    if (Kind() == fkURL)
        return true;
    // The "href" flag counts only in the older format; in the other one the kind alone makes a
    // link.
    return !m_owner.IsLmVault() && ReadFlag(m_object, "href");
}

int TdtField::Width() const
{
    return ReadJSONInteger(m_object, "width", 0);
}

// A name in the JSON wins over the one given to the constructor, which serves fields made in
// memory.
QByteArray TdtField::Name() const
{
    QByteArray name;
    return GetJSONString(m_object, "name", name) ? name : m_name;
}

bool TdtField::IsGuarded() const
{
    return ReadFlag(AttributesOf(m_object), "guarded");
}

// A title that was set wins; otherwise the name is the translation key. With no translation the
// result is empty, not the raw name.
QString TdtField::Title() const
{
    if (!m_title.isEmpty())
        return m_title;
    return Capitalized(m_owner.Translate(QString::fromUtf8(Name())));
}

// Goes from the most specific source to the least: the kind given at construction, then a name
// recognised as TOTP, then the JSON "type". A TOTP name therefore overrides whatever type the
// resource states.
int TdtField::Kind() const
{
    if (m_kind != fkNone)
        return m_kind;
    if (IsTOTPName(Name()))
        return fkTOTP;
    return ReadFieldKind(m_object, "type");
}

// Setting an empty title brings the translated one back, since Title takes empty as not set.
void TdtField::SetTitle(const QString& title)
{
    m_title = title;
}

// False means only that no list was passed. A field without a menu still returns true and leaves
// the list empty, so callers must look at the list to tell.
bool TdtField::GetMenuItems(QStringList* list, bool translate) const
{
    if (!list)
        return false;
    list->clear();
    const TJSONArray* items = nullptr;
    if (!GetJSONArray(m_object, "menuitems", items))
        return true;
    // Entries are translated under a key that includes the field's name: entry "visa" of field
    // "type" is looked up as "menu.type.visa".
    const QString prefix = QStringLiteral("menu.") + QString::fromUtf8(Name()) + u'.';
    for (qsizetype i = 0; i < items->Count(); ++i) {
        const QString entry = JSONArrayWideStringAt(items, i);
        // Empty entries are dropped, so a position in the list need not match the index in the
        // JSON array.
        if (entry.isEmpty())
            continue;
        const QString translated = translate ? m_owner.Translate(QString(prefix + entry)) : QString();
        // An entry without a translation is shown as it is written in the resource.
        list->append(translated.isEmpty() ? entry : translated);
    }
    return true;
}

TdtFields::TdtFields(const TLmResourceTemplate& owner, const TJSONArray* fields) : m_owner(owner)
{
    for (qsizetype i = 0; i < JSONArrayCount(fields); ++i) {
        const TJSONObject* field = nullptr;
        // Array elements that are not objects are skipped.
        if (GetJSONArrayObject(fields, i, field))
            Append(std::make_unique<TdtField>(owner, field));
    }
}

TLmCustomField* TdtFields::AddField(const QByteArray& name, const QString& title, int kind)
{
    // There is no JSON object behind an added field, so its name, title and kind come from these
    // arguments.
    return Append(std::make_unique<TdtField>(m_owner, nullptr, name, title, kind));
}

// ---- sections ----

TdtSet::TdtSet(const TLmResourceTemplate& owner, const TJSONObject* object, QByteArray name, QString title)
    : m_owner(owner), m_object(object), m_name(std::move(name)), m_title(std::move(title))
{
}

QByteArray TdtSet::Name() const
{
    QByteArray name;
    return GetJSONString(m_object, "set", name) ? name : m_name;
}

QString TdtSet::Title() const
{
    if (!m_title.isEmpty())
        return m_title;
    const QString name = QString::fromUtf8(Name());
    // Without a translation table the title stays empty even for a named section; the capitalized
    // name below is used only when a table exists but lacks the key.
    if (name.trimmed().isEmpty() || !m_owner.HasTranslations())
        return {};
    // For a section "address" the keys tried are "set.address", then "address", and the last
    // resort is "Address".
    QString title = m_owner.Translate(QString(QStringLiteral("set.") + name));
    if (title.isEmpty())
        title = m_owner.Translate(name);
    return title.isEmpty() ? Capitalized(name) : title;
}

// A section is open unless the resource says otherwise: a missing value, "yes" and "undefined"
// give true, any other text such as "no" gives false.
bool TdtSet::IsDisclosed() const
{
    QByteArray disclosed;
    if (!GetJSONString(m_object, "disclosed", disclosed))
        return true;
    return SameAscii(disclosed, "yes") || SameAscii(disclosed, "undefined");
}

// Built on the first call and kept, so later calls return the same object and fields added to it
// stay.
TLmCustomFields* TdtSet::Fields()
{
    if (!m_fields) {
        const TJSONArray* fields = nullptr;
        const bool found = GetJSONArray(m_object, "fields", fields);
        m_fields = std::make_unique<TdtFields>(m_owner, found ? fields : nullptr);
    }
    return m_fields.get();
}

TdtContents::TdtContents(const TLmResourceTemplate& owner, const TJSONArray* contents) : m_owner(owner)
{
    for (qsizetype i = 0; i < JSONArrayCount(contents); ++i) {
        const TJSONObject* set = nullptr;
        if (GetJSONArrayObject(contents, i, set))
            Append(std::make_unique<TdtSet>(owner, set));
    }
}

TLmCustomSection* TdtContents::AddSection(const QByteArray& name, const QString& title)
{
    return Append(std::make_unique<TdtSet>(m_owner, nullptr, name, title));
}

// ---- template ----

TLmResourceTemplate::TLmResourceTemplate(bool lmvault, QString resourceName, int kind)
    : m_lmvault(lmvault), m_resourceName(std::move(resourceName)), m_kind(kind)
{
}

// Defined here because the header only declares the JSON and string table classes, and unique_ptr
// needs the complete types to delete them.
TLmResourceTemplate::~TLmResourceTemplate() = default;

// Loads once and caches. The sections borrow pointers into m_json, so it must be filled before
// them and not replaced while they exist.
TLmCustomSections* TLmResourceTemplate::Sections()
{
    if (!m_sections) {
        const QByteArray text =
            m_resourceName.isEmpty() ? QByteArray("{\"contents\":[]}") : ReadTemplateResource(m_resourceName);
        m_json = ParseJSONObject(text);
        // Text that gives no JSON object is replaced by an empty object, so the template simply
        // has no sections.
        if (!m_json)
            m_json = std::make_unique<TJSONObject>();
        const TJSONArray* contents = nullptr;
        const bool found = GetJSONArray(m_json.get(), "contents", contents);
        m_sections = std::make_unique<TdtContents>(*this, found ? contents : nullptr);
    }
    return m_sections.get();
}

QString TLmResourceTemplate::GetCaption() const
{
    return CategoryDisplayName(m_kind);
}

void TLmResourceTemplate::GetGroupCaption(QString& text) const
{
    const QString typeName = CategoryToTypeName(m_kind);
    // Drops the last part of the type name: "wallet.membership.X" becomes "wallet.membership".
    QString group = typeName.section(u'.', 0, -2);
    const qsizetype n = typeName.size();
    // A version suffix from ".v2" to ".v9" takes up that last part, so one more is dropped:
    // "wallet.onlineservices.X.v2" is first cut to "wallet.onlineservices.X", then to
    // "wallet.onlineservices".
    if (n >= 3 && typeName.at(n - 3) == u'.' && typeName.at(n - 2) == u'v' && typeName.at(n - 1) >= u'2' &&
        typeName.at(n - 1) <= u'9')
        group = group.section(u'.', 0, -2);
    for (const TGroup& entry : Groups)
        if (group.compare(QLatin1StringView(entry.TypePrefix), Qt::CaseInsensitive) == 0 &&
            !group.isEmpty()) {
            // The namespace is spelled out because the member Translate would otherwise hide the
            // free function, and it searches the kind's own table.
            text = lm::Translate(entry.Caption);
            return;
        }
}

TLmStrings* TLmResourceTemplate::Strings() const
{
    if (!m_stringsOpened) {
        // Set before the result is known, so a kind without a table is tried once and not on every
        // lookup.
        m_stringsOpened = true;
        m_strings = OpenTemplateStrings(m_lmvault, m_kind);
    }
    return m_strings.get();
}

bool TLmResourceTemplate::HasTranslations() const
{
    return Strings() != nullptr;
}

QString TLmResourceTemplate::Translate(QStringView key) const
{
    TLmStrings* strings = Strings();
    return strings ? strings->Lookup(key.toString(), {}) : QString();
}

// ---- built-in templates by kind ----

QByteArray ReadTemplateResource(QStringView name)
{
    const QString path = TemplateIndex().value(name.toString().toLower());
    QFile file(path);
    // An unknown name yields an empty path and ends here, before any attempt to open it.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool HasResourceTemplate(bool lmvault, int kind, QString* resourceName)
{
    // Keeps the low seven bits, so 130 is treated as kind 2. The result is never negative, which
    // leaves only the upper bound to check before indexing.
    kind &= 127;
    if (kind >= LmItemKindCount)
        return false;
    const char* name = lmvault ? KindTemplates[size_t(kind)].Newer : KindTemplates[size_t(kind)].Older;
    if (!name)
        return false;
    // Written only on success; on failure the caller's string stays as it was.
    if (resourceName)
        *resourceName = QString::fromLatin1(name);
    return true;
}

std::unique_ptr<TLmResourceTemplate> CreateResourceTemplate(bool lmvault, int kind)
{
    QString name;
    if (!HasResourceTemplate(lmvault, kind, &name))
        return nullptr;
    // The kind is masked as in HasResourceTemplate, so the caption and translation table belong to
    // the same kind as the resource.
    return std::make_unique<TLmResourceTemplate>(lmvault, name, kind & 127);
}

} // namespace lm
