// The vault object: one open vault folder with its format object, script engine and lock state,
// and the questions asked over all of its item files.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uSecureString.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainHost.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lm {

class TKeychain;
class TLmCustomField;
class TLmCustomSection;
class TLmEngine;
struct TLmSearchRec;
class TTextMatcher;
class TLmVaultListing;
class TLmCategoryFacts;

// A format class: makes a new format object for a vault.
using TKeychainFormatClass = std::unique_ptr<TCloudKeychainFormat> (*)(TKeychain* vault);

// The lock-change flags: show the change animated, forwarded to the agent with the lock
// message, tell the agent when the global unlock is on. The vault itself uses 5.
inline constexpr quint8 lcAnimate = 1;
inline constexpr quint8 lcFromAgent = 2;
inline constexpr quint8 lcTellAgent = 4;
inline constexpr quint8 lcVault = lcAnimate | lcTellAgent;

// One open vault: its folder, the format object that knows the folder's layout, the script
// engine the older format needs, and the lock state with its events. Its owner (a window or the
// agent) creates and frees it.
class TKeychain : public IKeychainFormatHost
{
  public:
    // The password is nil on a lock.
    using TLockChangeEvent =
        std::function<void(TKeychain& sender, const ISecureStringW& password, quint8 flags)>;
    using TNotifyEvent = std::function<void(TKeychain& sender)>;
    // The agent's answer when a request needs the vault: it asks for the master password and
    // says whether the vault is unlocked now. The owner is a window handle, 0 for none.
    using TUnlockRequestEvent =
        std::function<void(TKeychain& sender, quintptr owner, QPoint point, bool& unlocked)>;

    TKeychain();
    ~TKeychain() override;
    TKeychain(const TKeychain&) = delete;
    TKeychain& operator=(const TKeychain&) = delete;

    // The vault folder, without a trailing separator.
    const QString& Path() const override { return m_path; }
    // Created on first use with the built-in scripts the older format calls on.
    TLmEngine* GetEngine() override;
    QByteArray ListedText(const QString& path, const TFileStamp& stamp) override;
    void ReleaseListedText(const QString& path) override;
    // Created on first use from DefaultFormatClass.
    TCloudKeychainFormat* GetFormat();
    static TKeychainFormatClass DefaultFormatClass();
    bool IsLocked();
    // The handler's answer for a locked vault. True when the vault is unlocked, and also when
    // it is locked and no handler is set, so callers test the lock again.
    bool EnsureUnlocked(quintptr owner, QPoint point);
    bool EnsureUnlocked(quintptr owner);
    bool EnsureUnlocked(QPoint point);

    // Makes the format object fit the folder: a vault on another folder is locked first, and
    // it always gets a new format object, so nothing of the previous vault stays behind.
    void ChooseFormat(const QString& folder);
    // Opens the vault in the folder, locked. Raises ELockmere "%s does not exist." without a
    // keys file; the vault then stays on its previous folder, with a format object for it.
    void Open(const QString& folder);
    // Loads the keys file when it exists; whether it exists.
    bool LoadKeysFile(const QString& fileName);
    [[nodiscard]] bool Unlock(const ISecureStringW& password);
    void Lock(quint8 flags);
    // Copies the vault folder to a new folder that does not exist yet (or is empty), checks the
    // copy, switches to it and removes the old folder. False, with nothing changed, for the same
    // folder, for one inside the vault or holding it, and when the copy fails.
    [[nodiscard]] bool MoveTo(const QString& newFolder);
    // The item's decrypted details text.
    ISecureStringA GetItemContents(const QByteArray& uuid);

    // The search of the item lists: the overview record alone, and with `deep` the item's
    // decrypted details as well.
    bool ItemMatches(const TLmOverview& overview, QStringView text, bool deep);

    // Questions over every item file of the data folder.
    QStringList GetAllTags();
    // The distinct tags of the items of those kinds.
    QStringList GetTagsOfKinds(TLmKindSet kinds);
    // The items of those kinds that carry the tag.
    void GetOverviewsByTag(TLmKindSet kinds, QStringView tag, TLmOverviews& overviews);
    int CountCategoryItems(int kind, bool exact);
    void GetOverviewsByTypes(TLmKindSet kinds, bool exact, TLmOverviews& overviews);
    int CountItems(bool trashed);
    int CountFavourites();
    // CountCategoryItems and CountFavourites worked out a few item files a call, so that the
    // window's thread serves input between calls: each call walks files until `deadline` has
    // passed (one at least), and gives the count once it is known, kept as the counts keep
    // theirs. A listing that cannot be trusted to show a change (a folder written just now) is
    // counted at once.
    std::optional<int> CountCategoryItemsStep(int kind, bool exact, const QDeadlineTimer& deadline);
    std::optional<int> CountFavouritesStep(const QDeadlineTimer& deadline);
    // Every item's favourite position (ItemFaveIndex's answer) that is above zero, by uuid, read
    // in one pass; false when the format answers item by item alone.
    bool GetFavePositions(QHash<QByteArray, qint64>& positions);
    // What a batch read gives of each item of `uuids` (once each), read in one pass over the item
    // files; an item that pass does not reach is read by itself through ParseDetails.
    void ReadItems(const QSet<QByteArray>& uuids, const TItemReadVisit& visit);
    qint64 MaxFaveIndex();
    // The oldest creation time of a live item; 0 when there is none.
    qint64 OldestCreatedAt();
    void GetOverviews(TLmListMode mode, TLmOverviews& overviews);
    void GetFolderItems(const QByteArray& folderUuid, TLmOverviews& overviews);
    // Also marks each overview that is the parent of another.
    void GetFolderOverviews(int kind, bool exact, TLmOverviews& overviews, TLmListMode mode,
                            const QByteArray& folderUuid);
    // ASCII case ignored; false for an empty uuid.
    bool FindOverviewByUuid(const QByteArray& uuid, TLmOverview& overview, TLmListMode mode);
    // Items only (no tombstones or folders), case ignored in the user's locale.
    bool FindOverviewByTitle(QStringView title, TLmOverview& overview);
    // Live items only.
    bool ItemExists(const QByteArray& uuid);
    bool TitleExists(QStringView title);

    // Before a lock forgets the keys, while what is open on the vault can still be written.
    void SetOnBeforeLock(TNotifyEvent handler) { m_onBeforeLock = std::move(handler); }
    // After every lock and successful unlock.
    void SetOnLockChange(TLockChangeEvent handler) { m_onLockChange = std::move(handler); }
    // After the folder changed (open, move).
    void SetOnChange(TNotifyEvent handler) { m_onChange = std::move(handler); }
    // Before an open of another folder begins.
    void SetOnBeforeChange(TNotifyEvent handler) { m_onBeforeChange = std::move(handler); }
    void SetOnUnlockRequest(TUnlockRequestEvent handler) { m_onUnlockRequest = std::move(handler); }

    // The program around the vault; nullptr turns a service off.
    void SetLockSound(std::shared_ptr<ILockSound> sound) { m_sound = std::move(sound); }
    void SetAgentLink(std::shared_ptr<IAgentLink> agent) { m_agent = std::move(agent); }
    void SetBusyCursor(std::shared_ptr<IBusyCursor> cursor) { m_busyCursor = std::move(cursor); }

    // The DOS age of the keys file when it was last loaded.
    qint32 KeysFileAge() const;

    // What the category lists learnt about the vault, shared by every category set over it so
    // that a new set starts from what an earlier one learnt; its own stamp check forgets it when
    // the data folder changes, whichever process wrote, and every lock and unlock forgets it.
    TLmCategoryFacts& CategoryFacts();
    // Changes whenever a file of the data folder may have changed, in place or by a rename.
    quint64 ListingGeneration();

  protected:
    // The format class of each kind of folder.
    virtual TKeychainFormatClass FormatClassFor(bool lmvault) const;
    // Gives the vault its format object, as choosing the format of a folder does.
    void SetFormat(std::unique_ptr<TCloudKeychainFormat> format);

    QString m_path;

  private:
    using TFileTest = std::function<bool(TCloudKeychainFormat& format, const TLmSearchRec& file)>;
    using TTextTest =
        std::function<bool(TCloudKeychainFormat& format, QByteArrayView text, const QString& name)>;
    using TFileVisit =
        std::function<void(TCloudKeychainFormat& format, const QString& path, QByteArrayView text)>;
    using TTextCount = std::function<int(TCloudKeychainFormat& format, QByteArrayView text)>;
    // What a walk in steps does first of a text, in parts: true once it is done.
    using TTextPart = std::function<bool(TCloudKeychainFormat& format, QByteArrayView text)>;
    // Where a count in steps has got to: the listing it walks, the next entry and the sum so far.
    struct TCountWalk
    {
        QByteArray Question;
        std::weak_ptr<TLmVaultListing> Listing;
        std::size_t Next = 0;
        qint64 Sum = 0;
    };

    std::unique_ptr<TCloudKeychainFormat> MakeFormat(bool lmvault);
    void NotifyLockChange(bool opening, const ISecureStringW& password, quint8 flags);
    void ChangePath(const QString& folder);
    // Hands every item file that passes both tests to the visit.
    void ForEachItemFile(const TFileTest& fileTest, const TTextTest& textTest, const TFileVisit& visit);
    // The same over the listing's entries from `first` until `deadline` has passed (one call of
    // `part` or `visit` at least): `part` is called on a text until it is done, then `visit`.
    // The entry after the last one visited.
    std::size_t ForEachItemFileUntil(TLmVaultListing& listing, std::size_t first,
                                     const QDeadlineTimer& deadline, const TFileTest& fileTest,
                                     const TTextTest& textTest, const TTextPart& part,
                                     const TFileVisit& visit);
    // The count of `question`, summed over the item texts a few at a time, each text readied by
    // `part` first; `whole` counts at once.
    std::optional<qint64> CountedInSteps(const QByteArray& question, bool itemText, const TTextPart& part,
                                         const TTextCount& count, const QDeadlineTimer& deadline,
                                         const std::function<qint64()>& whole);
    // The usual tests: IsItemFile, then IsItemFileText or, with `itemText`, IsItemText.
    void ForEachItemText(bool itemText, const TFileVisit& visit);
    static bool IsCountedFile(TCloudKeychainFormat& format, const TLmSearchRec& file);
    static bool IsCountedText(bool itemText, TCloudKeychainFormat& format, QByteArrayView text,
                              const QString& name);
    bool DeepMatches(const TLmOverview& overview, const TTextMatcher& matcher);
    // The data folder as last read, read again when it changed.
    TLmVaultListing& Listing();
    // The listing when the folder still holds what it read; nullptr otherwise.
    TLmVaultListing* CurrentListing();
    // The answer kept for the question since the folder last changed, else `ask`'s, kept while
    // the vault is open.
    void ListedOnce(const QByteArray& question, TLmOverviews& overviews, const std::function<void()>& ask);
    static QByteArray ModeQuestion(TLmListMode mode);
    qint64 CountedOnce(const QByteArray& question, const std::function<qint64()>& ask);
    // GetFolderOverviews' answers for every folder from one pass, by FolderKey; false where the
    // format collects folder by folder alone.
    bool FolderOverviewsOfAll(int kind, bool exact, TLmListMode mode,
                              QHash<QByteArray, TLmOverviews>& byFolder);
    // Marks each overview that is one of the parents.
    static void MarkParents(const QList<QByteArray>& parents, TLmOverviews& overviews);
    void ForgetListing();
    // What killed writers left in the data folder, tidied once after an open, before the first
    // read of the folder: a walk of every file there that the open and unlock do not need.
    void FinishInterruptedWrites();

    std::unique_ptr<TLmEngine> m_engine;
    std::unique_ptr<TCloudKeychainFormat> m_format;
    TFileStamp m_keysFileStamp;
    TLockChangeEvent m_onLockChange;
    TNotifyEvent m_onChange;
    TNotifyEvent m_onBeforeChange;
    TNotifyEvent m_onBeforeLock;
    TUnlockRequestEvent m_onUnlockRequest;
    std::shared_ptr<ILockSound> m_sound;
    std::shared_ptr<IAgentLink> m_agent;
    std::shared_ptr<IBusyCursor> m_busyCursor;
    std::shared_ptr<TLmVaultListing> m_listing; // shared with the pass that walks it
    bool m_writesToFinish = false;              // since the open, until the first folder read
    int m_walks = 0;                            // passes over the listing's texts under way, which hold them
    std::unique_ptr<TLmCategoryFacts> m_categoryFacts;
    std::unique_ptr<TCountWalk> m_countWalk; // the count worked out in steps, while it lasts
};

// The non-empty "value" members of the login's web-form "fields", in order; empty without any.
QStringList WebFormValues(const TJSONObject* details);
// The non-empty values of every field of every section of the item's own template.
QStringList SectionValues(TKeychainFormat& format, const TJSONObject* details, int kind);
// The display texts of the fields of the kind's built-in template.
QStringList TemplateFieldTexts(TKeychainFormat& format, const TJSONObject* details, int kind);
// A month-and-year field as month, the locale's date separator and year ("03/2015"), or the
// year alone. `separator` defaults to the user's locale's.
QString MonthYearFieldText(const TLmCustomSection& section, const TLmCustomField& field,
                           const TJSONObject* details, TKeychainFormat& format, QChar separator = QChar());
// The date separator of the user's short date format.
QChar LocaleDateSeparator();
// Upper case in the user's locale, as the search and the title look-up compare.
QString LocaleUpper(QStringView text);

} // namespace lm
