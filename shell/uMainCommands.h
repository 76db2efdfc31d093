// The main window's commands as rules that need no window: the action table, the kind lists,
// the numbering of duplicated titles, Duplicate itself, the new-item steps, the edit commands'
// enabling by focus, the row after a deletion, the view switches' re-selection and Exit.
#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace lm {

class TKeychain;
class TKeychainBatch;
class TKeychainFormat;
class TLmCustomFactory;
class TLmItem;

// One action of the main window: its name, category, caption, shortcuts and start state.
struct TLmActionSpec
{
    const char* Name;
    const char* Category;
    const char* Caption;
    const char* Shortcut = nullptr;
    bool StartsOff = false;
    bool StartsHidden = false;
    const char* Hint = nullptr;
    const char* SecondShortcut = nullptr;
};
std::span<const TLmActionSpec> MainActionTable();
const TLmActionSpec* FindActionSpec(QStringView name);

// The wallet and account kinds, in menu order.
std::span<const int> WalletKinds();
std::span<const int> AccountKinds();
// The kinds of a list that the format can store, in list order.
std::vector<int> SupportedKinds(std::span<const int> kinds, TKeychainFormat& format);

// "%s (%d)" numbering of a title: an empty title gives "New Item"; a title ending in ")" loses
// it, its trailing digits (the counter, n - 1 when none) and then trailing blanks and "(".
QString NumberTitle(const QString& title, int n);
// The first numbered title from 2 on that no other item carries.
QString DuplicateTitle(const QString& title, const std::function<bool(const QString&)>& exists);

// Duplicate: the new item's identifier, empty when nothing was made. The copy gets new times,
// the next free title, every attachment under a new identifier and, for a favourite, a place
// after every other favourite.
QByteArray DuplicateItem(TKeychain& vault, TLmItem& source);

// The form of a new item as the new-item steps use it.
class ILmNewItemForm
{
  public:
    virtual ~ILmNewItemForm() = default;
    virtual void LoadItem(TLmItem* item) = 0;
    virtual bool Execute() = 0;
    virtual void SaveItem() = 0;
};
// A batch over the new item's writes, so that none reaches the files before OK; nullptr where
// the format has none or one is running.
std::unique_ptr<TKeychainBatch> BeginNewItemBatch(TKeychainFormat& format);
// Steps 3 to 5: the factory's pending item into the form; Cancel cancels the factory; OK
// commits it and only then saves the form. Whether the item was committed.
bool RunNewItemForm(TLmCustomFactory& factory, TLmItem* item, ILmNewItemForm& form);

// What has the keyboard focus when an edit command asks.
enum TLmEditFocus : int {
    efNone,
    efTextEdit,
    efCategoryList,
    efFolderTree,
    efItemList,
    efAttachmentList,
};
struct TLmEditSnapshot
{
    TLmEditFocus Focus = efNone;
    bool Unlocked = false;
    bool TreeRenaming = false;
    bool ItemSelected = false;
    int ItemRows = 0;
    bool AttachmentSelected = false;
    bool UserFolderSelected = false;
    bool ClipboardHasText = false;
    bool ClipboardHasShareLink = false;
};
struct TLmEditEnabling
{
    bool Cut = false;
    bool Copy = false;
    bool Paste = false;
    bool Delete = false;
    bool SelectAll = false;
    bool Duplicate = false;

    bool operator==(const TLmEditEnabling&) const = default;
};
TLmEditEnabling EditEnabling(const TLmEditSnapshot& s);

// The row to select after deleting `row`: the first unselected row below it, else above it;
// -1 when there is none.
int RowAfterDelete(const std::vector<bool>& selected, int row);
// The same as an identifier of the rows' items.
QByteArray GetIdentifierAfterDelete(const std::vector<QByteArray>& rows, const std::vector<bool>& selected,
                                    const QByteArray& uuid);

// The category views and the row each selects after switching.
enum TLmCategoryView : int { cvFavorites, cvAudit, cvWallet, cvAccounts };
// `rows` are the captions after the rebuild; `remembered` the row selected before and
// `previousCaption` its caption; `target` the caption of the view's own row. -1 for none.
int CategoryViewRow(TLmCategoryView view, bool on, const QStringList& rows, int remembered,
                    const QString& previousCaption, const QString& target, const QString& firstKind);

// Exit ends the program when the tray icon is on (closing would only hide the window).
enum TLmExitAction : int { exCloseWindow, exTerminate };
TLmExitAction ExitAction(bool trayIcon);

} // namespace lm
