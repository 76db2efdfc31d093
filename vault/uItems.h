// Item objects: one vault item keyed by its uuid, a facade over the open vault's format that keeps
// the item's overview record; the class follows the item's kind (logins, wallet and account
// items, notes, identities, software licences, generated passwords).
#pragma once

#include "foundation/uJSON.h"
#include "foundation/uSecureString.h"
#include "vault/uCustomTemplate.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace lm {

class TKeychain;
class TLmHistory;
namespace webform {
class TLmFields;
}

// Scope texts 0 to 3 and auto-submit texts 0 to 2; empty outside.
QByteArray ScopeText(int index);
QByteArray AutoSubmitText(int index);

class TLmItem
{
  public:
    TLmItem(TKeychain* keychain, const QByteArray& uuid, int classKind);
    // Closes a save bracket left open and makes the format forget the item's cached objects.
    virtual ~TLmItem();
    TLmItem(const TLmItem&) = delete;
    TLmItem& operator=(const TLmItem&) = delete;

    // Logins only; callers ask CanHashDomain, CanHashDomain2 and HasPassword first.
    virtual bool CanHashDomain() { return false; }
    virtual QByteArray GetDomainHash(QByteArrayView prefix, const TJSONArray* rules);
    virtual bool CanHashDomain2() { return false; }
    virtual QByteArray GetDomainHash2(QByteArrayView prefix, const TJSONArray* rules);
    virtual bool HasPassword() { return false; }
    virtual QByteArray GetMatchHash();
    // The kind byte of the class.
    virtual int Kind() const = 0;

    TKeychain* Keychain() const { return m_keychain; }
    // The vault's format object, fetched anew each time since the vault may replace it; raises
    // ELockmere when the vault has none.
    TCloudKeychainFormat& Format() const;
    bool IsNew() const { return m_isNew; }
    int UpdateCount() const { return m_updateCount; }
    int ModifyCount() const { return m_modifyCount; }
    const TLmOverview& Overview() const { return m_overview; }

    // Set by the audits on a hit; shown in the main window's alert bar.
    const QString& SecurityAlertText() const { return m_alertText; }
    const QByteArray& SecurityAlertUrl() const { return m_alertUrl; }
    void SetSecurityAlert(const QString& text, const QByteArray& url);

    // Copies the record in; a new item with a location asks for its site's icon.
    void SetOverview(const TLmOverview& overview, bool isNew);
    // The same with the icon setting and folder as the caller read them, for callers that make
    // many items.
    void SetOverview(const TLmOverview& overview, bool isNew, const TLmIconRequests& icons);
    QByteArray GetUUID() const { return m_overview.Uuid; }
    int GetKind() const { return m_overview.Kind; }
    QString GetTitle() const { return m_overview.Title; }
    QString GetTags() const { return m_overview.Tags; }
    bool GetTrashed() const { return m_overview.Trashed; }
    QByteArray GetFolderUUID() const { return m_overview.FolderUuid; }
    qint64 GetUpdated() const { return m_overview.Updated; }
    // The location, else the first line of the URL list.
    QString GetLocation();
    QString GetLocationKey();
    QString GetKindName() const;
    qint64 GetCreated();
    qint64 GetFaveIndex();
    // The default image of the kind; -1 until the main window has filled the table.
    int GetImageIndex() const;

    // Details.
    ISecureStringA GetDetailsJSON();
    void SetOverviewJSON(QByteArrayView json);
    void SetDetailsJSON(const ISecureStringA& json);
    // Owned by the format.
    TJSONObject* GetDetails();
    std::unique_ptr<TJSONObject> ParseDetails();
    void BeginUpdate();
    void EndUpdate();
    QByteArray GetDetailValue(QByteArrayView name);
    QString GetDetailWideValue(QByteArrayView name);
    int GetDetailInteger(QByteArrayView name);
    bool GetDetailArray(QByteArrayView name, TJSONArray*& array);
    // Replaces the member only when the new value could be made (an object or array text that
    // does not parse leaves it); false without details. Does not save.
    bool SetDetailValue(QByteArrayView name, QByteArrayView utf8, TJSONTextKind kind);
    bool SetDetailWideValue(QByteArrayView name, QStringView text);
    bool SetDetailInteger(QByteArrayView name, int value);
    // Takes the value over.
    bool SetDetailJSONValue(QByteArrayView name, std::unique_ptr<TJSONValue> value);
    void DeleteDetailValue(QByteArrayView name);

    QByteArray GetSectionField(QByteArrayView section, QByteArrayView field);
    QString GetSectionFieldWide(QByteArrayView section, QByteArrayView field);
    qint64 GetSectionFieldInt64(QByteArrayView section, QByteArrayView field);
    QByteArray GetSectionFieldPart(QByteArrayView section, QByteArrayView field, QByteArrayView member);
    QString GetSectionFieldPartWide(QByteArrayView section, QByteArrayView field, QByteArrayView member);
    void SetSectionField(const TLmSectionInfo& section, QByteArrayView field, bool clearIfEmpty,
                         QStringView title, int fieldKind, QByteArrayView value);
    void SetSectionFieldWide(const TLmSectionInfo& section, QByteArrayView field, bool clearIfEmpty,
                             QStringView title, int fieldKind, QStringView value);
    void SetSectionFieldInt64(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                              int fieldKind, qint64 value);
    void SetSectionFieldPart(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                             int fieldKind, QByteArrayView value, QByteArrayView member);
    void SetSectionFieldPartWide(const TLmSectionInfo& section, QByteArrayView field, QStringView title,
                                 int fieldKind, QStringView value, QByteArrayView member);
    void ClearSectionFields(QByteArrayView section);
    void DeleteSection(QByteArrayView section);
    void DeleteSectionField(QByteArrayView field, QByteArrayView section);

    // Saving. Inside a modify bracket Save writes nothing; the outermost EndModify writes once.
    // A time of 0 means now.
    void Save(qint64 time = 0);
    void BeginModify();
    void EndModify(qint64 time = 0);
    // The format wrote the last save (its LastError says why not); true before any save.
    bool LastSaveWritten() const { return m_lastSaveWritten; }

    // Setters that compare first and save a change.
    void SetKind(int kind);
    void SetTrashed(bool trashed);
    void SetTitle(const QString& title);
    void SetFolderUUID(const QByteArray& folderUuid);
    void SetFaveIndex(qint64 index);
    void SetTags(const QString& tags);
    void SetScope(int index);
    void SetLocationKey(const QString& key);
    // Always saves; an empty text removes the notes.
    void SetNotes(const QString& notes);
    QString GetNotes();
    // 0 "Always" (also for no or an unknown text), 1 "Regular", 2 "BasicAuth", 3 "Never".
    int GetScope() const;

    // One URL a line.
    QString GetURLs(bool withLocation = true);
    // With `setLocation` the first line becomes the location and the item is saved.
    void SetURLs(bool setLocation, const QString& urls);

    // Templates; the caller owns the result.
    std::unique_ptr<TLmCustomTemplate> GetDefaultTemplate();
    std::unique_ptr<TLmCustomTemplate> GetTemplate();
    bool HasTemplateSections();

    // Deletes the item for good: icon, attachments, then the item (a tombstone in lmvault).
    // False when the format could not write the erased item.
    bool Erase();

    // Runs a change inside a modify bracket, which the change's end closes (and saves).
    template <typename Change> void Modify(Change change);
    // The details object that changes go to, after opening the save bracket they need;
    // nullptr when the format has none for the item.
    TJSONObject* DetailsForChange();

  protected:
    // Opens the format's save bracket before the first change outside of one, so that a later
    // bracket cannot drop a change made before it.
    void Changing();
    // Leaves a modify bracket whose change raised: nothing is saved, and the format's save
    // bracket stays open so that a later save still writes what was changed before.
    void AbandonModify();

  protected:
    void SetOverviewStrength(int strength) { m_overview.Strength = strength; }

  private:
    // Without `run` the record's age and the icon folder are read.
    void RequestRichIcon(const TLmIconRequests* run);

    TKeychain* m_keychain;
    bool m_isNew = false;
    int m_updateCount = 0;
    int m_modifyCount = 0;
    bool m_saveOpen = false;
    bool m_lastSaveWritten = true;
    TLmOverview m_overview;
    QString m_alertText;
    QByteArray m_alertUrl;
};

class TLmTemplateItem : public TLmItem
{
  public:
    using TLmItem::TLmItem;
};

class TLmLogin : public TLmTemplateItem
{
  public:
    static constexpr int ClassKind = 1;
    TLmLogin(TKeychain* keychain, const QByteArray& uuid);
    ~TLmLogin() override;
    int Kind() const override { return ClassKind; }

    bool CanHashDomain() override { return !GetLocation().isEmpty(); }
    QByteArray GetDomainHash(QByteArrayView prefix, const TJSONArray* rules) override;
    bool CanHashDomain2() override { return !GetLocation().isEmpty(); }
    QByteArray GetDomainHash2(QByteArrayView prefix, const TJSONArray* rules) override;
    bool HasPassword() override;
    // The password fingerprint: CRC-32 of a triple SHA-256 over uuid and password, in hex.
    QByteArray GetMatchHash() override;

    // Created on first use.
    webform::TLmFields& GetFields();
    TLmHistory& GetHistory();

    // Inside a details bracket from the cached details, otherwise from a fresh copy.
    ISecureStringW GetPassword();
    QString GetUserName();
    bool HasCustomFields();
    bool GetCtrlA();
    void SetCtrlA(bool on);
    bool GetAutoType();
    void SetAutoType(bool on);
    int GetAutoSubmit();
    void SetAutoSubmit(int index);
    int GetPasswordStrength();
    // Do not save.
    void SetPasswordStrength(int strength);
    void SetUserNameInfo(const QString& userName);

    // The first rule whose "match" pattern is found in the text gives its "result" instead.
    static QByteArray ApplyUrlRules(const QByteArray& text, const TJSONArray* rules);

  private:
    QByteArray HashHost(QByteArrayView prefix, const TJSONArray* rules, bool baseDomain);
    std::unique_ptr<TJSONObject> FreshDetails(TJSONObject*& details);

    std::unique_ptr<webform::TLmFields> m_fields;
    std::unique_ptr<TLmHistory> m_history;
};

class TLmCustomWalletItem : public TLmTemplateItem
{
  public:
    using TLmTemplateItem::TLmTemplateItem;
};

class TLmWalletItem : public TLmCustomWalletItem
{
  public:
    static constexpr int ClassKind = 2;
    TLmWalletItem(TKeychain* keychain, const QByteArray& uuid)
        : TLmCustomWalletItem(keychain, uuid, ClassKind)
    {
    }
    int Kind() const override { return ClassKind; }
};

class TLmAccountItem : public TLmCustomWalletItem
{
  public:
    static constexpr int ClassKind = 8;
    TLmAccountItem(TKeychain* keychain, const QByteArray& uuid)
        : TLmCustomWalletItem(keychain, uuid, ClassKind)
    {
    }
    int Kind() const override { return ClassKind; }
};

class TLmSoftwareItem : public TLmCustomWalletItem
{
  public:
    static constexpr int ClassKind = 6;
    TLmSoftwareItem(TKeychain* keychain, const QByteArray& uuid)
        : TLmCustomWalletItem(keychain, uuid, ClassKind)
    {
    }
    int Kind() const override { return ClassKind; }
};

class TLmNote : public TLmCustomWalletItem
{
  public:
    static constexpr int ClassKind = 3;
    TLmNote(TKeychain* keychain, const QByteArray& uuid) : TLmCustomWalletItem(keychain, uuid, ClassKind) {}
    int Kind() const override { return ClassKind; }
};

class TLmPassword : public TLmItem
{
  public:
    static constexpr int ClassKind = 5;
    TLmPassword(TKeychain* keychain, const QByteArray& uuid) : TLmItem(keychain, uuid, ClassKind) {}
    int Kind() const override { return ClassKind; }

    ISecureStringW GetPassword();
    // Stores the password and its strength and saves; nothing without details.
    void SetPassword(QStringView password);
};

template <typename Change> void TLmItem::Modify(Change change)
{
    BeginModify();
    try {
        change();
    } catch (...) {
        AbandonModify();
        throw;
    }
    EndModify();
}

using TLmItems = std::vector<std::unique_ptr<TLmItem>>;

// A class reference: the class's kind and its virtual constructor.
struct TLmItemClassInfo
{
    int Kind;
    const char* Name;
    std::unique_ptr<TLmItem> (*Create)(TKeychain* keychain, const QByteArray& uuid);
};
using TLmItemClass = const TLmItemClassInfo*;

// The class of a kind byte (bit 7 ignored); nullptr for tombstones, folders and kinds above 26.
TLmItemClass ItemClassOfKind(int kind);
// A new object of the kind's class; nullptr when the kind has none.
std::unique_ptr<TLmItem> CreateItemOfKind(int kind, TKeychain* keychain, const QByteArray& uuid);
// An object for an overview record, with the record copied in; nullptr when its kind has no class.
std::unique_ptr<TLmItem> CreateItemFromOverview(TKeychain* keychain, const TLmOverview& overview, bool isNew);

} // namespace lm
