// The category lists of the main window: each a list of item objects filled from the vault's
// overview records, with the columns the item list shows and the remembered sort column; the
// system folders (All, Unassigned, Trash), the user-folder tree and the per-kind groups.
#pragma once

#include "vault/uItems.h"
#include "vault/uKeychainFormat.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

namespace lm {

class TKeychain;
class TLmCategories;
class TLmUserFolders;

enum class TLmDataType { dtString, dtDate, dtPassword };

struct TLmColumn
{
    QString Caption; // at most 255 characters
    bool Descending = false;
    TLmDataType DataType = TLmDataType::dtString;
    int Width = 0; // the stored width in pixels; 0 for the list's default
};
using TLmColumns = std::vector<TLmColumn>;

// Makes a column, its caption cut to 255 characters.
TLmColumn MakeColumn(const QString& caption, TLmDataType type);

// One row of the item list as a category fills it; the main window's list implements it.
class ILmListRow
{
  public:
    virtual ~ILmListRow() = default;
    virtual void SetData(TLmItem* item) = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual void SetImageIndex(int index) = 0;
    virtual void ClearSubItems() = 0;
    virtual void AddSubItem(const QString& text) = 0;
    // Sub-items now present; the caption is column 0, the first sub-item column 1.
    virtual int SubItemCount() const = 0;
    // The login's password strength, drawn as a bar in that column by the list's painter.
    virtual void ShowStrengthBar(int column, int strength)
    {
        (void)column;
        (void)strength;
    }
};

// The update time in local time and the locale's short date-time format; empty for 0.
QString FormatUpdateTime(qint64 unixTime);

class TLmCustomCategory
{
  public:
    explicit TLmCustomCategory(TLmCategories* categories);
    virtual ~TLmCustomCategory();
    TLmCustomCategory(const TLmCustomCategory&) = delete;
    TLmCustomCategory& operator=(const TLmCustomCategory&) = delete;

    TLmCategories* Categories() const { return m_categories; }
    TKeychain* GetKeychain() const;

    int SortColumn() const { return m_sortColumn; }
    virtual void SetSortColumn(int index);
    const TLmColumns& Columns() const { return m_columns; }
    TLmColumns& Columns() { return m_columns; }

    virtual QString Caption() const = 0;
    // Writes the item's data, caption and image and empties the sub-items; nothing for an index
    // outside the list or without a row.
    virtual void FillListItem(int index, ILmListRow* row, bool skipBar);
    // Fills the list with the items of one class (folders only).
    virtual void Load(TLmItemClass itemClass);
    virtual void Refresh(QStringView search, bool deep);
    void RefreshAll() { Refresh({}, false); }
    virtual void Clear();

    int ItemCount() const { return int(m_items.size()); }
    TLmItem* GetItem(int index) const;
    void AddItem(std::unique_ptr<TLmItem> item);

  protected:
    // The stored SortColumn of the category named `key`, and its column's Descending flag when
    // that column exists.
    void ReadSortSettings(const QString& key);
    void WriteSortColumn(const QString& key) const;
    // Adds an item for each record the search accepts and whose kind has a class.
    void AddMatching(TLmOverviews& records, QStringView search, bool deep);
    // Adds an item of the class for every record.
    void AddAll(const TLmOverviews& records, TLmItemClass itemClass);
    [[noreturn]] void RaiseNoLoad(const char* className) const;

    TLmItems m_items;
    int m_sortColumn = -1;
    TLmColumns m_columns;

  private:
    TLmCategories* m_categories;
};

class TLmCustomSystemCategory : public TLmCustomCategory
{
  public:
    using TFillRowEvent =
        std::function<void(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row)>;

    // `storesSortColumn` false: the order is the category's own and no sort setting is read or written.
    TLmCustomSystemCategory(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                            const QString& caption, bool storesSortColumn = true);

    void Clear() override;
    void SetSortColumn(int index) override;
    QString Caption() const override { return m_captionText; }
    void FillListItem(int index, ILmListRow* row, bool skipBar) override;
    void Load(TLmItemClass itemClass) override;

    // The number of items of its class or kind, whatever the search; recounted when nothing is
    // cached or `useCached` is false.
    virtual int Count(bool useCached) = 0;
    // Works the count out a few item files a call, until `deadline` has passed: true once it is
    // known, and Count(true) then answers at once.
    virtual bool CountStep(const QDeadlineTimer& deadline)
    {
        (void)deadline;
        return true;
    }
    bool StoresSortColumn() const { return m_storesSortColumn; }
    // -1 when not yet counted.
    int ItemsCount() const { return m_itemsCount; }
    void SetOnFillRow(TFillRowEvent fillRow) { m_onFillRow = std::move(fillRow); }

  protected:
    int m_itemsCount = -1;

  private:
    QString m_captionText;
    TFillRowEvent m_onFillRow;
    bool m_storesSortColumn;
};

class TLmSystemCategory : public TLmCustomSystemCategory
{
  public:
    TLmSystemCategory(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                      const QString& caption, TLmItemClass itemClass, bool storesSortColumn = true);

    void Refresh(QStringView search, bool deep) override;
    int Count(bool useCached) override;
    bool CountStep(const QDeadlineTimer& deadline) override;
    // nullptr for Favorites.
    TLmItemClass ItemClass() const { return m_itemClass; }

  protected:
    // Empties the list and adds an item for every record of the kinds the search accepts.
    void RefreshKinds(int kind, bool exact, QStringView search, bool deep);

    TLmItemClass m_itemClass;
};

// The items of one single kind.
class TLmSystemCategory4 : public TLmSystemCategory
{
  public:
    TLmSystemCategory4(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                       TLmItemClass itemClass, int kind);

    void Refresh(QStringView search, bool deep) override;
    int Count(bool useCached) override;
    bool CountStep(const QDeadlineTimer& deadline) override;
    int Kind() const { return m_kind; }

  private:
    int m_kind;
};

// A list whose items are computed by its Refresh; its count is that of the last refresh.
class TLmSecurityAudit : public TLmSystemCategory
{
  public:
    TLmSecurityAudit(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                     const QString& caption, TLmItemClass itemClass, const QByteArray& name,
                     bool storesSortColumn = true);

    // The count of the last refresh, 0 before one; never recomputes.
    int Count(bool useCached) override;
    bool CountStep(const QDeadlineTimer& deadline) override
    {
        (void)deadline;
        return true;
    }
    const QByteArray& Name() const { return m_name; }

  protected:
    // Empties the list, sets the count to 0 and fetches the logins.
    TLmOverviews StartAudit();
    // Appends a login for the record.
    TLmItem* AddLogin(const TLmOverview& record);

  private:
    QByteArray m_name;
};

// Items with a favourite position, in that order.
class TLmFavorites : public TLmSecurityAudit
{
  public:
    TLmFavorites(TLmCategories* categories, TFillRowEvent fillRow, TLmColumns columns,
                 const QString& caption);

    void Refresh(QStringView search, bool deep) override;
    int Count(bool useCached) override;
    bool CountStep(const QDeadlineTimer& deadline) override;
};

class TLmCustomFolder : public TLmCustomCategory
{
  public:
    explicit TLmCustomFolder(TLmCategories* categories);

    // The item row, then its location key, its kind and its update time.
    void FillListItem(int index, ILmListRow* row, bool skipBar) override;

  protected:
    // "Title", "Location", "Type", "Modified".
    virtual void InitColumns();
};

class TLmSystemFolder : public TLmCustomFolder
{
  public:
    TLmSystemFolder(TLmCategories* categories, const QString& caption);

    QString Caption() const override { return m_caption; }
    void SetSortColumn(int index) override;

  protected:
    // Reads the sort settings once the columns are final.
    void InitSortColumn();

  private:
    QString m_caption;
};

class TLmAll : public TLmSystemFolder
{
  public:
    explicit TLmAll(TLmCategories* categories);

    // With ShowFolderName, one more sub-item: the title of the item's folder.
    void FillListItem(int index, ILmListRow* row, bool skipBar) override;
    // The columns again after ShowFolderName changed; a sort by the dropped column falls back.
    void RebuildColumns();
    void Load(TLmItemClass itemClass) override;
    void Refresh(QStringView search, bool deep) override;

  protected:
    void InitColumns() override;

  private:
    QString FolderTitle(const QByteArray& folderUuid) const;
};

class TLmUnassigned : public TLmSystemFolder
{
  public:
    explicit TLmUnassigned(TLmCategories* categories);

    void Load(TLmItemClass itemClass) override;
    void Refresh(QStringView search, bool deep) override;
};

class TLmTrash : public TLmSystemFolder
{
  public:
    explicit TLmTrash(TLmCategories* categories);

    void Load(TLmItemClass itemClass) override;
    void Refresh(QStringView search, bool deep) override;
    // Erases every trashed item for good; trashed folders stay.
    void Empty();
};

class TLmUserFolder : public TLmCustomFolder
{
  public:
    TLmUserFolder(TLmCategories* categories, const QString& title, const QByteArray& parentUuid,
                  const QByteArray& uuid);
    ~TLmUserFolder() override;

    QString Caption() const override { return m_title; }
    void SetSortColumn(int index) override;
    void Load(TLmItemClass itemClass) override;
    void Refresh(QStringView search, bool deep) override;

    const QByteArray& Uuid() const { return m_uuid; }
    const QString& Title() const { return m_title; }
    const QByteArray& ParentUuid() const { return m_parentUuid; }
    // Created empty on first use.
    TLmUserFolders& GetSubFolders();
    bool HasSubFolderList() const { return m_subFolders != nullptr; }

    // Saves the folder when the value changes.
    void SetTitle(const QString& title);
    void SetParent(const QByteArray& parentUuid);
    // Trashes the folder and every folder below it in the vault, loaded or not; their items
    // keep their folder uuid, so a restore finds them again.
    void Delete();

  private:
    friend class TLmUserFolders;
    void SaveFolder(bool trashed);
    void Trashed();

    QByteArray m_uuid;
    QString m_title;
    QByteArray m_parentUuid;
    std::unique_ptr<TLmUserFolders> m_subFolders;
};

// An owning list of user folders: the top level, or the sub-folders of one folder.
class TLmUserFolders
{
  public:
    explicit TLmUserFolders(TLmCategories* categories) : m_categories(categories) {}
    TKeychain* GetKeychain() const;

    int Count() const { return int(m_folders.size()); }
    TLmUserFolder* GetFolder(int index) const;
    // The top level: the live folders without a parent, each with its sub-folders, depth first,
    // every level sorted by title without regard to case.
    void Load();
    void Clear();

  private:
    friend class TLmUserFolder;
    void LoadChildren(const QByteArray& parentUuid, QSet<QByteArray>& ancestors);

    TLmCategories* m_categories;
    std::vector<std::unique_ptr<TLmUserFolder>> m_folders;
};

// A group of single-kind categories.
class TLmMultiCategory
{
  public:
    explicit TLmMultiCategory(TLmCategories* categories) : m_categories(categories) {}
    virtual ~TLmMultiCategory();
    TLmMultiCategory(const TLmMultiCategory&) = delete;
    TLmMultiCategory& operator=(const TLmMultiCategory&) = delete;

    // The member of that kind; nullptr when there is none.
    virtual TLmSystemCategory4* GetCategory(int kind);
    void ClearAll();
    int MemberCount() const { return int(m_members.size()); }
    TLmSystemCategory4* Member(int index) const { return m_members.at(std::size_t(index)).get(); }

  protected:
    // The member of that kind, made once with the class and the row filler.
    TLmSystemCategory4* GetOrCreate(int kind, TLmItemClass itemClass,
                                    const TLmCustomSystemCategory::TFillRowEvent& fillRow);

    TLmCategories* m_categories;
    std::vector<std::unique_ptr<TLmSystemCategory4>> m_members;
};

class TLmWallet4 : public TLmMultiCategory
{
  public:
    using TLmMultiCategory::TLmMultiCategory;
    TLmSystemCategory4* GetCategory(int kind) override;
};

class TLmAccounts4 : public TLmMultiCategory
{
  public:
    using TLmMultiCategory::TLmMultiCategory;
    TLmSystemCategory4* GetCategory(int kind) override;
};

} // namespace lm
