/*
 * Writes a new item or folder record into the vault during construction and leaves it to the
 * caller to settle it with Commit or Cancel. The item constructors complete a TLmNewItem and hand
 * it to MakeItem, which has the format create the record and only then builds the item object and
 * its overview. A failed write shows as a null item or a cleared flag, and Commit and Cancel then
 * return false without asking the format. The destructors call neither, so the decision has to be
 * made explicitly.
 */
#include "vault/uItemFactory.h"

#include "vault/uCategoryLists.h"

#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QDateTime>

namespace lm {

namespace {

constexpr char kNewDetails[] = "{}";

QByteArray NewItemUuid()
{
    return NewUUID().toLatin1();
}

// What the editors' factories write: an item with no details yet.
TLmNewItem NewItem(const QByteArray& folderUuid, QStringView urls, QStringView title, int kind)
{
    return TLmNewItem{.Kind = kind,
                      .FolderUuid = folderUuid,
                      .Title = title.toString(),
                      .Urls = urls.toString(),
                      .Autosubmit = AutoSubmitText(0),
                      .Details = NewSecureStringA(QByteArrayView(kNewDetails))};
}

// Works on a copy so that the kind can be forced inside the initialiser list, before the base
// constructor writes the record.
TLmNewItem AsLogin(TLmNewItem item)
{
    item.Kind = TLmLogin::ClassKind;
    return item;
}

} // namespace

TLmCustomFactory::TLmCustomFactory(TKeychain* vault)
    : TLmCustomFactory(vault, QDateTime::currentSecsSinceEpoch(), NewItemUuid())
{
}

TLmCustomFactory::TLmCustomFactory(TKeychain* vault, qint64 created, QByteArray uuid)
    : m_uuid(std::move(uuid)), m_created(created), m_vault(vault), m_watchPause(&DirectoryWatch())
{
}

TLmCustomFactory::~TLmCustomFactory() = default;

TLmItemFactory::TLmItemFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls,
                               QStringView title, int kind)
    : TLmCustomFactory(vault)
{
    MakeItem(NewItem(folderUuid, urls, title, kind), nullptr);
}

TLmItemFactory::TLmItemFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls,
                               QStringView title, qint64 created, QByteArray uuid, int kind)
    : TLmCustomFactory(vault, created, std::move(uuid))
{
    MakeItem(NewItem(folderUuid, urls, title, kind), nullptr);
}

TLmItemFactory::TLmItemFactory(TKeychain* vault, TLmNewItem item, const TLmIconRequests& icons)
    : TLmCustomFactory(vault)
{
    // Fills in the same defaults that NewItem uses, so an import may leave the submit policy and
    // the details unset.
    if (item.Autosubmit.isEmpty())
        item.Autosubmit = AutoSubmitText(0);
    if (!item.Details)
        item.Details = NewSecureStringA(QByteArrayView(kNewDetails));
    MakeItem(std::move(item), &icons);
}

// The item goes before the watch pause ends.
TLmItemFactory::~TLmItemFactory() = default;

void TLmItemFactory::MakeItem(TLmNewItem item, const TLmIconRequests* icons)
{
    // The class is looked up before anything is written, so a kind without one leaves no record
    // behind.
    const TLmItemClass itemClass = ItemClassOfKind(item.Kind);
    if (!Vault() || !itemClass)
        return;
    // Replaces whatever identifier and times the caller put in; a new item counts as last updated
    // when it was created.
    item.Uuid = Uuid();
    item.Created = Created();
    item.Updated = Created();
    // Returning here leaves m_item null, which is how Commit, Cancel and Item learn that there is
    // no record.
    if (!Vault()->GetFormat()->CreateItem(item))
        return;
    m_item = itemClass->Create(Vault(), Uuid());
    TLmOverview overview;
    overview.Kind = quint8(item.Kind);
    overview.Uuid = Uuid();
    overview.Url = item.Urls;
    overview.Title = item.Title;
    // With a single URL indexOf gives -1, for which left returns the whole view. With several, the
    // first line is taken and trimmed, which also drops a carriage return before the line feed.
    overview.Location = QStringView(item.Urls).left(item.Urls.indexOf(u'\n')).toString().trimmed();
    overview.FolderUuid = item.FolderUuid;
    overview.Trashed = item.Trashed;
    overview.Updated = Created();
    if (icons)
        m_item->SetOverview(overview, true, *icons);
    else
        m_item->SetOverview(overview, true);
}

// Without an item nothing was written: the format is not asked, since a band file that holds
// other items would answer for them.
bool TLmItemFactory::Commit()
{
    return m_item && Vault()->GetFormat()->CommitItem(Uuid());
}

bool TLmItemFactory::Cancel()
{
    if (!m_item)
        return false;
    // The item is freed whatever the format answers, so a second Cancel or a later Commit returns
    // false.
    const bool cancelled = Vault()->GetFormat()->CancelItem(Uuid());
    m_item.reset();
    return cancelled;
}

TLmLoginFactory::TLmLoginFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls,
                                 QStringView title)
    : TLmItemFactory(vault, folderUuid, urls, title, 1)
{
}

TLmLoginFactory::TLmLoginFactory(TKeychain* vault, TLmNewItem item, const TLmIconRequests& icons)
    : TLmItemFactory(vault, AsLogin(std::move(item)), icons)
{
}

TLmFolderFactory::TLmFolderFactory(TKeychain* vault, const QByteArray& parentUuid, QStringView title,
                                   TLmCategories* categories)
    : TLmCustomFactory(vault)
{
    // A null vault stops the evaluation before GetFormat and leaves the flag false.
    m_created =
        vault && vault->GetFormat()->CreateFolder(Uuid(), parentUuid, false, Created(), Created(), title);
    if (m_created && categories)
        m_folder = std::make_unique<TLmUserFolder>(categories, title.toString(), parentUuid, Uuid());
}

TLmFolderFactory::~TLmFolderFactory() = default;

bool TLmFolderFactory::Commit()
{
    return m_created && Vault()->GetFormat()->CommitFolder(Uuid());
}

bool TLmFolderFactory::Cancel()
{
    if (!m_created)
        return false;
    // Cleared before the format is asked, so the factory is finished even if CancelFolder fails.
    m_created = false;
    const bool cancelled = Vault()->GetFormat()->CancelFolder(Uuid());
    m_folder.reset();
    return cancelled;
}

} // namespace lm
