// Factories of new items and folders: the record is written into the vault at once, so that
// attachments and edits can be stored against its identifier while the editor is open, and is
// committed or cancelled when the user decides. The folder watch stays paused while any lives.
#pragma once

#include "foundation/uDirectoryWatch.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>

namespace lm {

class TLmCategories;
class TLmUserFolder;

class TKeychain;
class TLmItem;

class TLmCustomFactory
{
  public:
    // A new identifier and the current time.
    explicit TLmCustomFactory(TKeychain* vault);
    TLmCustomFactory(TKeychain* vault, qint64 created, QByteArray uuid);
    virtual ~TLmCustomFactory();
    TLmCustomFactory(const TLmCustomFactory&) = delete;
    TLmCustomFactory& operator=(const TLmCustomFactory&) = delete;

    // The format's answer; false when nothing was written.
    virtual bool Commit() = 0;
    virtual bool Cancel() = 0;

    const QByteArray& Uuid() const { return m_uuid; }
    // Unix seconds.
    qint64 Created() const { return m_created; }
    TKeychain* Vault() const { return m_vault; }

  private:
    QByteArray m_uuid;
    qint64 m_created;
    TKeychain* m_vault;
    // Pauses nest, so factories may go in any order and the watch comes back only after the last.
    TWatchPause m_watchPause;
};

// A new item of a kind that has an item class; writes nothing for other kinds.
class TLmItemFactory : public TLmCustomFactory
{
  public:
    // `urls` one a line, the first becomes the location.
    TLmItemFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls, QStringView title,
                   int kind);
    TLmItemFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls, QStringView title,
                   qint64 created, QByteArray uuid, int kind);
    // A new item written once with what it holds, as an import makes it: the kind, folder, title,
    // URL lines, trashed flag, details and strength of `item` (identifier and times are the
    // factory's); `icons` the icon setting and folder as the caller read them.
    TLmItemFactory(TKeychain* vault, TLmNewItem item, const TLmIconRequests& icons);
    ~TLmItemFactory() override;

    bool Commit() override;
    // Removes the record and frees the item.
    bool Cancel() override;
    // nullptr when nothing was written, or after Cancel.
    TLmItem* Item() const { return m_item.get(); }

  private:
    // Without `icons` the item reads the icon setting itself.
    void MakeItem(TLmNewItem item, const TLmIconRequests* icons);

    std::unique_ptr<TLmItem> m_item;
};

class TLmLoginFactory : public TLmItemFactory
{
  public:
    TLmLoginFactory(TKeychain* vault, const QByteArray& folderUuid, QStringView urls, QStringView title);
    TLmLoginFactory(TKeychain* vault, TLmNewItem item, const TLmIconRequests& icons);
};

// A new user folder. The category lists that hold folder objects are not part of the vault
// model yet; the factory writes, commits and cancels the folder record.
class TLmFolderFactory : public TLmCustomFactory
{
  public:
    // With the category lists, the factory also holds the folder object for the editor.
    TLmFolderFactory(TKeychain* vault, const QByteArray& parentUuid, QStringView title,
                     TLmCategories* categories = nullptr);
    ~TLmFolderFactory() override;

    bool Commit() override;
    bool Cancel() override;
    // The record was written and neither cancelled nor failed.
    bool IsCreated() const { return m_created; }
    // nullptr without category lists, after a failed write or a cancel.
    TLmUserFolder* Folder() const { return m_folder.get(); }

  private:
    bool m_created = false;
    std::unique_ptr<TLmUserFolder> m_folder;
};

} // namespace lm
