/*
 * Implements the items of a vault: a shared base holding the overview in memory and passing detail
 * reads and writes to the keychain's format under the item's UUID, with login and password
 * behaviour on top. Kind numbers are mapped to classes by a small table of creators. A write first
 * opens a save bracket through Changing(); Save() stores the record and closes the bracket. Modify
 * blocks nest, and only the outermost one saves. Setters that merely open the bracket rely on
 * their caller to save afterwards.
 */
#include "vault/uItems.h"

#include "foundation/rxqRegEx.h"
#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "foundation/uTranslate.h"
#include "vault/uIdentity.h"
#include "vault/uItemTemplate.h"
#include "vault/uKeychain.h"
#include "vault/uLoginFields.h"
#include "vault/uPasswordStrength.h"

#include <QDateTime>
#include <QUrl>

#include <zlib.h>

#include <array>

namespace lm {

namespace {

// Applied to the item UUID at construction and to folder UUIDs in SetFolderUUID(); longer values
// are cut, not refused.
constexpr qsizetype kMaxUuidLength = 255;
constexpr qsizetype kMaxAlertText = 256;
constexpr qsizetype kMaxAlertUrl = 255;
// Rewrite patterns come from browser extensions; longer ones are not compiled at all.
constexpr qsizetype kMaxRulePattern = 1024;

// The position in this array is the index that GetScope() returns and SetScope() takes, so
// reordering it changes the meaning of every index held by callers.
constexpr std::array<const char*, 4> kScopes = {"Always", "Regular", "BasicAuth", "Never"};
constexpr std::array<const char*, 3> kAutoSubmits = {"default", "always", "never"};

ICrypt2 NewSha256Crypt()
{
    // If a setting is refused the result is nullptr, which the two hash helpers below turn into an
    // empty hash instead of one made with the wrong algorithm.
    ICrypt2 crypt = CreateChilkatCrypt();
    if (!crypt->SetHashAlgorithm(u"sha256") || !crypt->SetEncoding(u"hex") || !crypt->SetCharset(u"ansi"))
        return nullptr;
    return crypt;
}

QByteArray Sha256Hex(QByteArrayView bytes)
{
    const ICrypt2 crypt = NewSha256Crypt();
    return crypt ? crypt->HashBytesEncoded(bytes).toLower().toLatin1() : QByteArray();
}

// SHA-256 of `first` followed by `second`, raw.
TCryptBytes Sha256Of(QByteArrayView first, QByteArrayView second)
{
    // The input can contain a password, as in GetMatchHash(), so the joined bytes go into a wiped
    // buffer and not into a plain QByteArray.
    TWipedBuffer<char> joined(first.size() + second.size());
    std::copy(first.begin(), first.end(), joined.data());
    std::copy(second.begin(), second.end(), joined.data() + first.size());
    const ICrypt2 crypt = NewSha256Crypt();
    return crypt ? crypt->HashBytes(QByteArrayView(joined.data(), joined.size())) : TCryptBytes();
}

// What the icon service needs of a location: its scheme and host, never its path or query.
QByteArray IconSiteOf(const QString& location)
{
    // With port 8443 and path /login?id=7 only scheme, host and ":8443/" remain. QUrl reports port
    // -1 when none is written, so a default port is not added. Text without a scheme has no host
    // for QUrl and goes to ExtractHost() instead.
    const QUrl url(location);
    if (url.isValid() && !url.host().isEmpty()) {
        QString site = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
        if (url.port() >= 0)
            site += u':' + QString::number(url.port());
        return (site + u'/').toUtf8();
    }
    const QString host = ExtractHost(location);
    return host.isEmpty() ? QByteArray() : host.toUtf8();
}

// Gives every class a creator of the same signature, so that the entries below can hold a plain
// function pointer.
template <typename Class> std::unique_ptr<TLmItem> Make(TKeychain* keychain, const QByteArray& uuid)
{
    return std::make_unique<Class>(keychain, uuid);
}

// These entries live as long as the program, so the pointers returned by ItemClassOfKind() never
// dangle and can be compared by address.
constexpr TLmItemClassInfo kLogin{TLmLogin::ClassKind, "TLmLogin", &Make<TLmLogin>};
constexpr TLmItemClassInfo kWallet{TLmWalletItem::ClassKind, "TLmWalletItem", &Make<TLmWalletItem>};
constexpr TLmItemClassInfo kNote{TLmNote::ClassKind, "TLmNote", &Make<TLmNote>};
constexpr TLmItemClassInfo kIdentity{TLmIdentity::ClassKind, "TLmIdentity", &Make<TLmIdentity>};
constexpr TLmItemClassInfo kPassword{TLmPassword::ClassKind, "TLmPassword", &Make<TLmPassword>};
constexpr TLmItemClassInfo kSoftware{TLmSoftwareItem::ClassKind, "TLmSoftwareItem", &Make<TLmSoftwareItem>};
constexpr TLmItemClassInfo kAccount{TLmAccountItem::ClassKind, "TLmAccountItem", &Make<TLmAccountItem>};

} // namespace

QByteArray ScopeText(int index)
{
    // An index outside the array gives an empty text, which SetScope() takes as a request to
    // change nothing.
    return index >= 0 && index < int(kScopes.size()) ? QByteArray(kScopes[size_t(index)]) : QByteArray();
}

QByteArray AutoSubmitText(int index)
{
    return index >= 0 && index < int(kAutoSubmits.size()) ? QByteArray(kAutoSubmits[size_t(index)])
                                                          : QByteArray();
}

TLmItemClass ItemClassOfKind(int kind)
{
    // Only the low seven bits choose the class: kind 129 becomes 1 and gives a login.
    kind &= 127;
    switch (kind) {
    case 1:
        return &kLogin;
    case 3:
        return &kNote;
    case 4:
        return &kIdentity;
    case 5:
        return &kPassword;
    case 6:
        return &kSoftware;
    case 2:
    case 7:
        return &kWallet;
    case 8:
        return &kAccount;
    default:
        break;
    }
    // The ranges are inclusive. Kinds 0, 9 and 27 upward match nothing and return nullptr; 0 is
    // also the kind Erase() writes into an emptied record.
    if (kind >= 10 && kind <= 20)
        return &kAccount;
    if (kind >= 21 && kind <= 26)
        return &kWallet;
    return nullptr;
}

std::unique_ptr<TLmItem> CreateItemOfKind(int kind, TKeychain* keychain, const QByteArray& uuid)
{
    const TLmItemClass itemClass = ItemClassOfKind(kind);
    return itemClass ? itemClass->Create(keychain, uuid) : nullptr;
}

std::unique_ptr<TLmItem> CreateItemFromOverview(TKeychain* keychain, const TLmOverview& overview, bool isNew)
{
    // Returns nullptr for a kind without a class, so a caller walking a listing has to expect
    // records that yield no item.
    std::unique_ptr<TLmItem> item = CreateItemOfKind(overview.Kind, keychain, overview.Uuid);
    if (item)
        item->SetOverview(overview, isNew);
    return item;
}

// ---- TLmItem ----

TLmItem::TLmItem(TKeychain* keychain, const QByteArray& uuid, int classKind) : m_keychain(keychain)
{
    m_overview.Uuid = uuid.left(kMaxUuidLength);
    m_overview.Kind = quint8(classKind);
}

TLmItem::~TLmItem()
{
    // Asks the keychain directly because Format() would raise when there is no format, and a
    // destructor must not let that out.
    TCloudKeychainFormat* format = m_keychain ? m_keychain->GetFormat() : nullptr;
    if (!format)
        return;
    try {
        // The bracket is closed without a SaveItem() call, so changes made since the last Save()
        // are not written by destruction.
        if (m_saveOpen)
            format->EndSave(m_overview.Uuid);
        format->ForgetItem(m_overview.Uuid);
    } catch (...) {
        // A destructor must not raise; the format drops its caches when it locks.
    }
}

QByteArray TLmItem::GetDomainHash(QByteArrayView, const TJSONArray*)
{
    // The base has no hash to offer. A class that does, such as TLmLogin, overrides this method
    // and the two after it; calling them on another item raises unless its class does the same.
    throw ELmNotImpl();
}

QByteArray TLmItem::GetDomainHash2(QByteArrayView, const TJSONArray*)
{
    throw ELmNotImpl();
}

QByteArray TLmItem::GetMatchHash()
{
    throw ELmNotImpl();
}

TCloudKeychainFormat& TLmItem::Format() const
{
    // The format is looked up on each call and not stored, so an item that is still held when the
    // keychain has no format raises here instead of using an old pointer.
    TCloudKeychainFormat* format = m_keychain ? m_keychain->GetFormat() : nullptr;
    if (!format)
        throw ELockmere(Translate(LM_TR_NOOP("No vault is open.")));
    return *format;
}

void TLmItem::SetSecurityAlert(const QString& text, const QByteArray& url)
{
    m_alertText = text.left(kMaxAlertText);
    m_alertUrl = url.left(kMaxAlertUrl);
}

void TLmItem::SetOverview(const TLmOverview& overview, bool isNew)
{
    // Replaces the whole cached overview, UUID and kind included. Nothing is written to the vault
    // and no save bracket is opened.
    m_overview = overview;
    m_isNew = isNew;
    // The setting is read only where it decides something.
    if (isNew && !m_overview.Location.isEmpty() && ReadSettingBoolEx(siDownloadThumbs, false))
        RequestRichIcon(nullptr);
}

void TLmItem::SetOverview(const TLmOverview& overview, bool isNew, const TLmIconRequests& icons)
{
    m_overview = overview;
    m_isNew = isNew;
    // The choice to download comes with the run, so the setting is not read again for each item of
    // a batch.
    if (isNew && icons.Download && !m_overview.Location.isEmpty())
        RequestRichIcon(&icons);
}

void TLmItem::RequestRichIcon(const TLmIconRequests* run)
{
    // A location that yields no host starts no download and leaves any icon file alone.
    const QByteArray site = IconSiteOf(m_overview.Location);
    if (site.isEmpty())
        return;
    TCloudKeychainFormat& format = Format();
    // A run's new record has its "updated" time in the overview, and the run's folder.
    const qint32 age = run ? format.NewItemFileAge(m_overview.Uuid, m_overview.Updated)
                           : format.ItemFileAge(m_overview.Uuid);
    const QString iconFile = run && !run->Folder.isEmpty()
                                 ? TCloudKeychainFormat::IconFileIn(run->Folder, m_overview.Uuid)
                                 : format.ItemIconFile(m_overview.Uuid, false);
    StartThumbDownload(site, iconFile, {}, age);
}

QString TLmItem::GetLocation()
{
    // Without a stored location the first line of the URL list stands in for it. Save() passes
    // this result on, so such an item is saved with that first line as its location.
    if (!m_overview.Location.isEmpty())
        return m_overview.Location;
    return CutAtLineBreak(GetURLs());
}

QString TLmItem::GetLocationKey()
{
    return m_overview.GetLocationKey();
}

QString TLmItem::GetKindName() const
{
    return CategoryDisplayName(m_overview.Kind & 127);
}

qint64 TLmItem::GetCreated()
{
    return Format().ItemCreatedAt(m_overview.Uuid);
}

qint64 TLmItem::GetFaveIndex()
{
    return Format().ItemFaveIndex(m_overview.Uuid);
}

int TLmItem::GetImageIndex() const
{
    const int kind = m_overview.Kind & 127;
    // Kinds at or above LmItemKindCount are not passed to the shell services; -1 tells the caller
    // there is no image.
    return kind < LmItemKindCount ? ShellServices().KindImageIndex(kind) : -1;
}

// ---- details ----

ISecureStringA TLmItem::GetDetailsJSON()
{
    return Format().GetDetails(m_overview.Uuid);
}

void TLmItem::SetOverviewJSON(QByteArrayView json)
{
    // m_overview is not read again from the new text. Title, folder and the other cached members
    // keep their values until their setters or SetOverview() change them.
    Changing();
    Format().SetOverviewJson(m_overview.Uuid, json);
}

void TLmItem::SetDetailsJSON(const ISecureStringA& json)
{
    Changing();
    Format().SetDetailsJson(m_overview.Uuid, json);
}

TJSONObject* TLmItem::GetDetails()
{
    // The tree belongs to the format. Use it for reading only: a change made through this pointer
    // opens no save bracket, which is what DetailsForChange() is for.
    return Format().DetailsForRead(m_overview.Uuid);
}

std::unique_ptr<TJSONObject> TLmItem::ParseDetails()
{
    // Unlike GetDetails(), this hands over a tree that the caller owns and that does not follow
    // later changes.
    return Format().ParseDetails(m_overview.Uuid);
}

void TLmItem::BeginUpdate()
{
    // While a save bracket holds unsaved changes the cached details are not stale: they are
    // those changes, and dropping them would lose them.
    if (++m_updateCount == 1 && !m_saveOpen)
        Format().BeginItemUpdate(m_overview.Uuid);
}

void TLmItem::EndUpdate()
{
    // A surplus call is ignored, so the count cannot go below zero and upset the next
    // BeginUpdate().
    if (m_updateCount <= 0)
        return;
    // If a write during the update opened a save bracket, the format's update is not ended here,
    // since the cached details then hold unsaved changes.
    if (--m_updateCount == 0 && !m_saveOpen)
        Format().EndItemUpdate(m_overview.Uuid);
}

QByteArray TLmItem::GetDetailValue(QByteArrayView name)
{
    return Format().GetItemString(m_overview.Uuid, name);
}

QString TLmItem::GetDetailWideValue(QByteArrayView name)
{
    return Format().GetItemWideString(m_overview.Uuid, name);
}

int TLmItem::GetDetailInteger(QByteArrayView name)
{
    return Format().GetItemInteger(m_overview.Uuid, name);
}

bool TLmItem::GetDetailArray(QByteArrayView name, TJSONArray*& array)
{
    // The array found is part of the format's tree, so it must not be deleted or kept beyond that
    // tree.
    TJSONObject* details = GetDetails();
    return details && GetJSONArray(details, name, array);
}

bool TLmItem::SetDetailValue(QByteArrayView name, QByteArrayView utf8, TJSONTextKind kind)
{
    if (kind == TJSONTextKind::String) {
        Changing();
        return Format().SetItemString(m_overview.Uuid, name, kind, utf8);
    }
    // Only a whole object or array text replaces the member: text that does not parse, or
    // parses as something else, must never stand in for fields stored before.
    std::unique_ptr<TJSONValue> value = ParseJSONValue(utf8, true);
    // The text "[1]" given as an Object fails this cast and the method returns false. Changing()
    // has not run by then, so a refused value leaves no save bracket open.
    const bool fits = kind == TJSONTextKind::Object ? dynamic_cast<TJSONObject*>(value.get()) != nullptr
                                                    : dynamic_cast<TJSONArray*>(value.get()) != nullptr;
    return fits && SetDetailJSONValue(name, std::move(value));
}

bool TLmItem::SetDetailWideValue(QByteArrayView name, QStringView text)
{
    Changing();
    return Format().SetItemWideString(m_overview.Uuid, name, text);
}

bool TLmItem::SetDetailInteger(QByteArrayView name, int value)
{
    Changing();
    return Format().SetItemInteger(m_overview.Uuid, name, value);
}

bool TLmItem::SetDetailJSONValue(QByteArrayView name, std::unique_ptr<TJSONValue> value)
{
    TJSONObject* details = DetailsForChange();
    if (!details || !value)
        return false;
    SetJSONValue(details, name, std::move(value), true);
    return true;
}

TJSONObject* TLmItem::DetailsForChange()
{
    // The bracket is opened before the pointer is given out, so whatever the caller alters through
    // it belongs to the next Save().
    Changing();
    return Format().DetailsJson(m_overview.Uuid);
}

void TLmItem::DeleteDetailValue(QByteArrayView name)
{
    Changing();
    Format().RemoveDetailsMember(m_overview.Uuid, name);
}

QByteArray TLmItem::GetSectionField(QByteArrayView section, QByteArrayView field)
{
    return Format().GetFieldText(m_overview.Uuid, section, field);
}

QString TLmItem::GetSectionFieldWide(QByteArrayView section, QByteArrayView field)
{
    return Format().GetFieldWideText(m_overview.Uuid, section, field);
}

qint64 TLmItem::GetSectionFieldInt64(QByteArrayView section, QByteArrayView field)
{
    return Format().GetFieldInt64(m_overview.Uuid, section, field);
}

QByteArray TLmItem::GetSectionFieldPart(QByteArrayView section, QByteArrayView field, QByteArrayView member)
{
    // The format takes member before field, the reverse of this method's parameters. All are
    // QByteArrayView, so the compiler would not notice a swap.
    return Format().GetFieldMemberText(m_overview.Uuid, section, member, field);
}

QString TLmItem::GetSectionFieldPartWide(QByteArrayView section, QByteArrayView field, QByteArrayView member)
{
    return Format().GetFieldMemberWideText(m_overview.Uuid, section, member, field);
}

void TLmItem::SetSectionField(const TLmSectionInfo& section, QByteArrayView field, bool clearIfEmpty,
                              QStringView title, int fieldKind, QByteArrayView value)
{
    // This setter and its siblings below only open the save bracket. The caller must finish with
    // Save(), or make the calls between BeginModify() and EndModify(), for the change to be
    // written.
    Changing();
    Format().SetFieldText(GetKind(), m_overview.Uuid, clearIfEmpty, title, fieldKind, value, field, section);
}

void TLmItem::SetSectionFieldWide(const TLmSectionInfo& section, QByteArrayView field, bool clearIfEmpty,
                                  QStringView title, int fieldKind, QStringView value)
{
    Changing();
    Format().SetFieldWideText(GetKind(), m_overview.Uuid, clearIfEmpty, title, fieldKind, value, field,
                              section);
}

void TLmItem::SetSectionFieldInt64(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                                   int fieldKind, qint64 value)
{
    Changing();
    Format().SetFieldInt64(GetKind(), m_overview.Uuid, title, fieldKind, value, field, section);
}

void TLmItem::SetSectionFieldPart(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                                  int fieldKind, QByteArrayView value, QByteArrayView member)
{
    Changing();
    Format().SetFieldMemberText(GetKind(), m_overview.Uuid, title, fieldKind, value, member, field, section);
}

void TLmItem::SetSectionFieldPartWide(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                                      int fieldKind, QStringView value, QByteArrayView member)
{
    Changing();
    Format().SetFieldMemberWideText(GetKind(), m_overview.Uuid, title, fieldKind, value, member, field,
                                    section);
}

void TLmItem::ClearSectionFields(QByteArrayView section)
{
    Changing();
    Format().ClearSectionFields(m_overview.Uuid, section);
}

void TLmItem::DeleteSection(QByteArrayView section)
{
    Changing();
    Format().RemoveSection(m_overview.Uuid, section);
}

void TLmItem::DeleteSectionField(QByteArrayView field, QByteArrayView section)
{
    Changing();
    Format().RemoveField(GetKind(), m_overview.Uuid, field, section);
}

// ---- saving ----

void TLmItem::Changing()
{
    // Any number of changes share one bracket. The flag is set only after BeginSave() returns, so
    // if that raises, the destructor does not end a bracket that was never opened.
    if (m_saveOpen)
        return;
    Format().BeginSave(m_overview.Uuid);
    m_saveOpen = true;
}

void TLmItem::Save(qint64 time)
{
    // Within a modify block this does nothing; the write is left to the EndModify() that brings
    // the count to zero.
    if (m_modifyCount >= 1)
        return;
    // Zero stands for the present moment, in whole seconds since the epoch.
    if (time == 0)
        time = QDateTime::currentSecsSinceEpoch();
    TCloudKeychainFormat& format = Format();
    m_overview.Updated = time;
    // A save that raises keeps the bracket open: the changes stay cached for another try.
    m_lastSaveWritten = format.SaveItem(GetKind(), m_overview.Uuid, time, m_overview.Trashed, GetLocation(),
                                        m_overview.Title, m_overview.FolderUuid);
    // Cleared before EndSave(), so that if the call raises, the destructor does not try to end the
    // same bracket a second time.
    m_saveOpen = false;
    format.EndSave(m_overview.Uuid);
}

void TLmItem::BeginModify()
{
    if (++m_modifyCount == 1)
        Changing();
}

void TLmItem::EndModify(qint64 time)
{
    if (m_modifyCount <= 0)
        return;
    // The count is lowered before Save() is called because Save() returns at once while it is 1 or
    // more. With two nested blocks it goes 1, 2, 1, 0 and only the last step writes.
    if (--m_modifyCount == 0)
        Save(time);
}

void TLmItem::AbandonModify()
{
    // Leaves the block without saving. The save bracket stays open, so the changes made so far are
    // still pending and go out with a later Save().
    if (m_modifyCount > 0)
        --m_modifyCount;
}

void TLmItem::SetKind(int kind)
{
    // The full byte is compared, not just the low seven bits, so going from 1 to 129 counts as a
    // change. The object keeps its C++ class; the new kind picks a class only when an item is
    // created again.
    if (quint8(kind) == m_overview.Kind)
        return;
    Modify([&] {
        Format().SetItemKind(m_overview.Uuid, kind);
        m_overview.Kind = quint8(kind);
    });
}

void TLmItem::SetTrashed(bool trashed)
{
    // An unchanged value returns before any save, which also keeps the record's update time as it
    // was. Several setters below do the same.
    if (trashed == m_overview.Trashed)
        return;
    Modify([&] {
        Format().SetItemTrashed(m_overview.Uuid, trashed);
        m_overview.Trashed = trashed;
    });
}

void TLmItem::SetTitle(const QString& title)
{
    if (title == m_overview.Title)
        return;
    // The format is changed first and the cached copy second. If the format raises, m_overview
    // still shows the old title, so a repeated call is not mistaken for one with nothing to do.
    Modify([&] {
        Format().SetItemTitle(m_overview.Uuid, title);
        m_overview.Title = title;
    });
}

void TLmItem::SetFolderUUID(const QByteArray& folderUuid)
{
    // Cut before the comparison, so the value compared is the value stored: a 300-byte id set
    // twice is reduced to the same 255 bytes and saved once.
    const QByteArray folder = folderUuid.left(kMaxUuidLength);
    if (folder == m_overview.FolderUuid)
        return;
    Modify([&] {
        Format().SetItemFolder(m_overview.Uuid, folder, false);
        m_overview.FolderUuid = folder;
    });
}

void TLmItem::SetFaveIndex(qint64 index)
{
    // The index is not kept in m_overview, so the comparison reads it from the format.
    if (index == GetFaveIndex())
        return;
    Modify([&] { Format().SetItemFaveIndex(m_overview.Uuid, index); });
}

void TLmItem::SetTags(const QString& tags)
{
    if (tags == m_overview.Tags)
        return;
    Modify([&] {
        Format().SetItemTags(m_overview.Uuid, tags);
        m_overview.Tags = tags;
    });
}

void TLmItem::SetScope(int index)
{
    const QByteArray scope = ScopeText(index);
    // The comparison minds case although GetScope() does not: a stored "never" reads as index 3,
    // yet setting 3 rewrites it as "Never".
    if (scope.isEmpty() || scope == m_overview.Scope)
        return;
    Modify([&] {
        Format().SetItemScope(m_overview.Uuid, scope);
        m_overview.Scope = scope;
    });
}

void TLmItem::SetLocationKey(const QString& key)
{
    if (key == GetLocationKey())
        return;
    Modify([&] {
        Format().SetItemLocationKey(m_overview.Uuid, key);
        m_overview.LocationKey = key;
    });
}

void TLmItem::SetNotes(const QString& notes)
{
    // Empty notes remove the member instead of storing an empty string. There is no test for equal
    // text, so every call saves.
    Modify([&] {
        if (notes.isEmpty())
            DeleteDetailValue("notesPlain");
        else
            SetDetailWideValue("notesPlain", notes);
    });
}

QString TLmItem::GetNotes()
{
    return GetDetailWideValue("notesPlain");
}

int TLmItem::GetScope() const
{
    const QByteArray& scope = m_overview.Scope;
    // Index 0 is skipped because it is also the answer for an empty or unknown scope.
    for (int i = 1; i < int(kScopes.size()); ++i)
        if (scope.compare(kScopes[size_t(i)], Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// ---- URLs and templates ----

QString TLmItem::GetURLs(bool withLocation)
{
    TCloudKeychainFormat& format = Format();
    // A cloud keychain answers from the cached overview, and withLocation has no effect there.
    if (format.IsCloudKeychain())
        return m_overview.GetUrl();
    return format.ItemUrls(m_overview.Uuid, withLocation);
}

void TLmItem::SetURLs(bool setLocation, const QString& urls)
{
    TCloudKeychainFormat& format = Format();
    if (format.IsCloudKeychain()) {
        // The cloud branch can compare cheaply with the cached list and skips an equal one; the
        // other branch writes each time.
        if (urls != GetURLs()) {
            Changing();
            format.SetItemUrls(m_overview.Uuid, urls);
            m_overview.Url = urls;
        }
    } else {
        Changing();
        format.SetItemUrls(m_overview.Uuid, urls);
    }
    // On this return, and on the next one when the location is unchanged, the new list is only
    // pending in the save bracket and the caller has to save it. A changed location is saved by
    // the Modify block below.
    if (!setLocation)
        return;
    const QString line = CutAtLineBreak(urls);
    if (line == m_overview.Location)
        return;
    // The location and its key go in one write. The key is written even when it reads the same:
    // an empty stored key reads as the domain of the location, so a comparison would keep the
    // file's key empty.
    Modify([&] {
        format.SetItemLocation(m_overview.Uuid, line);
        m_overview.Location = line;
        m_overview.LocationKey = GetDomainOfURL(line, false);
        format.SetItemLocationKey(m_overview.Uuid, m_overview.LocationKey);
    });
    // A changed location asks for a new icon whether or not the item is new. Clearing the location
    // asks for none.
    if (!line.isEmpty() && ReadSettingBoolEx(siDownloadThumbs, false))
        RequestRichIcon(nullptr);
}

std::unique_ptr<TLmCustomTemplate> TLmItem::GetDefaultTemplate()
{
    return Format().CreateTemplate(GetKind());
}

std::unique_ptr<TLmCustomTemplate> TLmItem::GetTemplate()
{
    TCloudKeychainFormat& format = Format();
    const ISecureStringA details = format.GetDetails(m_overview.Uuid);
    // Sections stored in the item come first, as they may hold fields that the kind's own template
    // lacks.
    if (DetailsHaveSectionFields(details))
        return std::make_unique<TLmItemTemplate>(&format, details, GetKind() & 127);
    // A text without sections (an import, another writer) still offers its kind's fields.
    std::unique_ptr<TLmCustomTemplate> builtIn = GetDefaultTemplate();
    // Other formats may return nullptr here, which callers must expect. A cloud keychain goes on
    // to an item template built from details without fields, so its callers get an object.
    if (builtIn || !format.IsCloudKeychain())
        return builtIn;
    return std::make_unique<TLmItemTemplate>(&format, details, GetKind() & 127);
}

bool TLmItem::HasTemplateSections()
{
    return DetailsHaveSectionFields(Format().GetDetails(m_overview.Uuid));
}

bool TLmItem::Erase()
{
    TCloudKeychainFormat& format = Format();
    // The icon and attachments have their own delete calls, so they are removed before the record
    // that leads to them is erased or emptied.
    format.DeleteItemIcon(m_overview.Uuid);
    TLmAttachments attachments;
    if (format.GetAttachments(m_overview.Uuid, lmAll, attachments) > 0)
        for (const TLmAttachment& attachment : attachments)
            format.DeleteAttachment(attachment);
    // Other formats erase the record itself. A cloud keychain keeps it under its UUID and
    // overwrites it with empty content.
    if (!format.IsCloudKeychain()) {
        auto* eraser = dynamic_cast<IItemEraseFormat*>(&format);
        if (!eraser)
            throw ELmNotImpl();
        return eraser->EraseItem(m_overview.Uuid);
    }
    // The setters inside open modify blocks of their own, but the outer one holds the count above
    // zero, so there is a single write. Title, folder and location need clearing besides the JSON
    // because Save() passes their cached copies to SaveItem().
    Modify([&] {
        SetTitle({});
        SetFolderUUID({});
        SetOverviewJSON("{}");
        SetDetailsJSON(NewSecureStringA(QByteArrayView("{}")));
        SetKind(0);
        SetURLs(true, {});
    });
    // Save() returns nothing, so whether the emptied record was written is read from the flag it
    // leaves.
    return m_lastSaveWritten;
}

// ---- TLmLogin ----

TLmLogin::TLmLogin(TKeychain* keychain, const QByteArray& uuid) : TLmTemplateItem(keychain, uuid, ClassKind)
{
}

TLmLogin::~TLmLogin()
{
    // Both helpers were built with a reference to this login, so they are released while it is
    // still whole, before the base destructor tells the format to forget the item.
    m_history.reset();
    m_fields.reset();
}

webform::TLmFields& TLmLogin::GetFields()
{
    if (!m_fields)
        m_fields = std::make_unique<webform::TLmFields>(*this);
    return *m_fields;
}

TLmHistory& TLmLogin::GetHistory()
{
    if (!m_history)
        m_history = std::make_unique<TLmHistory>(*this);
    return *m_history;
}

std::unique_ptr<TJSONObject> TLmLogin::FreshDetails(TJSONObject*& details)
{
    // During an update, details points into the format's tree and the result is nullptr. Otherwise
    // the returned pointer owns a newly parsed tree, and details is valid only while the caller
    // holds it.
    if (UpdateCount() > 0) {
        details = GetDetails();
        return nullptr;
    }
    std::unique_ptr<TJSONObject> fresh = ParseDetails();
    details = fresh.get();
    return fresh;
}

ISecureStringW TLmLogin::GetPassword()
{
    TJSONObject* details = nullptr;
    // Must stay a named variable until the password has been read; discarding the result would
    // free the tree that details points to.
    const std::unique_ptr<TJSONObject> owned = FreshDetails(details);
    return ItemPassword(details);
}

QString TLmLogin::GetUserName()
{
    TJSONObject* details = nullptr;
    const std::unique_ptr<TJSONObject> owned = FreshDetails(details);
    return ItemUsername(details);
}

bool TLmLogin::HasPassword()
{
    return !IsSecureStringEmpty(GetPassword());
}

bool TLmLogin::HasCustomFields()
{
    webform::TLmFields& fields = GetFields();
    // A plain login has exactly two fields, a user name and a password, under the names "username"
    // and "password" in any case. Fields called "login" and "password" therefore count as custom.
    if (fields.Count() != 2)
        return true;
    const int user = fields.IndexOfUserName();
    const int password = fields.IndexOfPassword();
    if (user < 0 || password < 0)
        return true;
    return fields.GetField(user)->Name().compare(u"username", Qt::CaseInsensitive) != 0 ||
           fields.GetField(password)->Name().compare(u"password", Qt::CaseInsensitive) != 0;
}

bool TLmLogin::GetCtrlA()
{
    return Format().ItemCtrlA(GetUUID());
}

void TLmLogin::SetCtrlA(bool on)
{
    // Unlike SetAutoSubmit(), this only opens the save bracket, so the caller has to save.
    Changing();
    Format().SetItemCtrlA(GetUUID(), on);
}

bool TLmLogin::GetAutoType()
{
    return Format().ItemAutoType(GetUUID());
}

void TLmLogin::SetAutoType(bool on)
{
    Changing();
    Format().SetItemAutoType(GetUUID(), on);
}

int TLmLogin::GetAutoSubmit()
{
    return ParseAutoSubmit(QString::fromUtf8(Format().ItemAutosubmit(GetUUID())));
}

void TLmLogin::SetAutoSubmit(int index)
{
    // An index outside the known texts is ignored, and an equal one causes no save.
    const QByteArray text = AutoSubmitText(index);
    if (text.isEmpty() || index == GetAutoSubmit())
        return;
    Modify([&] { Format().SetItemAutosubmit(GetUUID(), text); });
}

int TLmLogin::GetPasswordStrength()
{
    // What the listing opened with the overview serves while this item holds that overview, as
    // its title does; a strength set since replaces it.
    if (Overview().Strength > 0)
        return Overview().Strength;
    return Format().ItemStrength(GetUUID(), [this](TKeychainFormat&, const QByteArray&) {
        const ISecureStringA password = SecureStringWToA(GetPassword());
        // The lm:: prefix is needed because the member function of the same name hides the free
        // one. A missing password is rated as empty text.
        return lm::GetPasswordStrength(password ? password->Text().view() : QByteArrayView());
    });
}

void TLmLogin::SetPasswordStrength(int strength)
{
    Changing();
    Format().SetItemStrength(GetUUID(), strength);
    // The cached overview is updated along with the format because GetPasswordStrength() answers
    // from it first whenever it is above zero.
    SetOverviewStrength(strength);
}

void TLmLogin::SetUserNameInfo(const QString& userName)
{
    TCloudKeychainFormat& format = Format();
    // A cloud keychain keeps the user name as the item's summary; other formats may keep a hash
    // instead. A format that supports neither interface is left unchanged, and no save bracket is
    // opened.
    if (format.IsCloudKeychain()) {
        if (auto* summary = dynamic_cast<IItemSummaryFormat*>(&format)) {
            Changing();
            summary->SetItemSummary(GetUUID(), userName);
        }
        return;
    }
    if (auto* hashes = dynamic_cast<IUsernameHashFormat*>(&format)) {
        // The location key goes into the hash, so one user name gives different values on
        // different sites. An empty name stores an empty hash, not the hash of an empty text.
        const QByteArray hash =
            userName.isEmpty() ? QByteArray() : Sha256HexLower(GetLocationKey(), userName);
        Changing();
        hashes->SetItemUsernameHash(GetUUID(), hash);
    }
}

QByteArray TLmLogin::ApplyUrlRules(const QByteArray& text, const TJSONArray* rules)
{
    // Rules are tried in order and the first match with a "result" decides. That result replaces
    // the whole text, not just the matched part; a matching rule without one is passed over.
    for (qsizetype i = 0; i < JSONArrayCount(rules); ++i) {
        const TJSONObject* rule = nullptr;
        QByteArray pattern;
        if (!GetJSONArrayObject(rules, i, rule) || !GetJSONString(rule, "match", pattern))
            continue;
        if (pattern.size() > kMaxRulePattern)
            continue;
        try {
            TrxqRegExpr expression;
            expression.SetPattern(pattern);
            qsizetype length = 0;
            QByteArray result;
            // A pattern the engine gave up on says nothing of the text: its rule is skipped.
            const qsizetype found = expression.Search(text, 1, length);
            if (found == kRxUndecided)
                continue;
            if (found > 0 && GetJSONString(rule, "result", result))
                return result;
        } catch (const ELockmere&) {
            // A pattern that does not compile is passed over like one that does not match.
        }
    }
    return text;
}

QByteArray TLmLogin::HashHost(QByteArrayView prefix, const TJSONArray* rules, bool baseDomain)
{
    const QString host = ExtractHost(GetLocation());
    // A missing host, or further down a missing base domain, gives an empty result. Hashing the
    // prefix alone would make all such logins look alike.
    if (host.isEmpty())
        return {};
    // The rules see the full host, and only their outcome is reduced to its base domain. Swapping
    // the steps would hide subdomains from the patterns.
    QByteArray h = ApplyUrlRules(host.toUtf8(), rules);
    if (baseDomain) {
        h = GetBaseDomain(QString::fromUtf8(h)).toUtf8();
        if (h.isEmpty())
            return {};
    }
    return Sha256Hex(prefix.toByteArray() + h);
}

QByteArray TLmLogin::GetDomainHash(QByteArrayView prefix, const TJSONArray* rules)
{
    return HashHost(prefix, rules, false);
}

QByteArray TLmLogin::GetDomainHash2(QByteArrayView prefix, const TJSONArray* rules)
{
    return HashHost(prefix, rules, true);
}

QByteArray TLmLogin::GetMatchHash()
{
    const ISecureStringA password = SecureStringWToA(GetPassword());
    const QByteArrayView p = password ? password->Text().view() : QByteArrayView();
    const QByteArray& uuid = GetUUID();
    TWipedBuffer<char> b(uuid.size() + p.size());
    std::copy(uuid.begin(), uuid.end(), b.data());
    std::copy(p.begin(), p.end(), b.data() + uuid.size());
    const QByteArrayView bytes(b.data(), b.size());
    // Three chained rounds over the UUID followed by the password: h1 hashes those bytes, h2
    // hashes h1 and the bytes, h3 hashes h2 and the bytes. Changing the order or number of rounds
    // changes every match hash.
    const TCryptBytes h1 = Sha256Of({}, bytes);
    const TCryptBytes h2 = Sha256Of(h1.view(), bytes);
    const TCryptBytes h3 = Sha256Of(h2.view(), bytes);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(h3.data()), uInt(h3.size()));
    // Printed without leading zeros, so a checksum of 0x00ab12cd becomes "ab12cd"; the text has
    // one to eight digits and must not be compared as fixed width.
    return QByteArray::number(quint32(crc), 16);
}

// ---- TLmPassword ----

ISecureStringW TLmPassword::GetPassword()
{
    // During an update the value is read through the format; otherwise a separate parsed copy
    // serves this one read and is freed on return.
    if (UpdateCount() > 0) {
        QString text = GetDetailWideValue("password");
        return NewSecureStringW(text);
    }
    const std::unique_ptr<TJSONObject> details = ParseDetails();
    return ItemPassword(details.get());
}

void TLmPassword::SetPassword(QStringView password)
{
    // Opens the save bracket and checks that there are details to write into; without them the
    // method ends before the block that saves.
    if (!DetailsForChange())
        return;
    Modify([&] {
        // A refused write skips the strength as well, so the stored rating keeps describing the
        // password that is still there.
        if (!SetDetailWideValue("password", password))
            return;
        QString copy = password.toString();
        const ISecureStringA utf8 = SecureStringWToA(NewSecureStringW(copy));
        const int strength = lm::GetPasswordStrength(utf8 ? utf8->Text().view() : QByteArrayView());
        // Set in the same block as the password, so one save carries both, and the overview copy
        // follows so that listings and record agree.
        Format().SetItemStrength(GetUUID(), strength);
        SetOverviewStrength(strength);
    });
}

} // namespace lm
