// The search popup of one browser link: the menu of page logins and commands shown at the
// browser, its keyboard search, item details and hints, and the picks it hands to its agent
// through the fill event. The contents come from TPopupModel; this unit draws them in a QMenu.
#pragma once

#include "agent/app/uPopupModel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace lm {

class TKeychain;
class TLmPopup4;
class TLmPopupMenu;

// One pick handed to the owning agent. openIn: 0 fill the current page, 1 new tab, 2 new window,
// 3 current tab. kind: 1 login, 2 credit card, 4 identity, 5 password.
struct TPopupFill
{
    quint8 Source = 0;
    QString Url;
    QByteArray Uuid;
    int OpenIn = 0;
    int Kind = 1;
    // The connection the popup serves; null once it went away or the popup was cancelled.
    QObject* Connection = nullptr;
    QPoint Point;
};

// What the popup needs of the agent around it. The defaults stand in where nothing is set:
// the program's clipboard, the lock with reason 5, programs started by the shell.
struct TPopupServices
{
    std::function<void()> SuspendAutoLock;
    std::function<void()> ResumeAutoLock;
    // The item's own icon; a null icon shows the kind's image.
    std::function<QIcon(const QByteArray& uuid)> ItemIcon;
    // Puts a copied value on the clipboard (with the secret hint and timed clearing).
    std::function<void(const QString& text)> CopyText;
    // The copied-notice for the browser window; an empty field name stands for the password.
    std::function<void(const QRect& browserWindow, const QString& field, quintptr owner)> ShowCopiedNotice;
    std::function<void()> BringBrowserForward;
    // Posts a balloon text to the agent's window (0x801A searching, 0x8019 nothing found, 0x801C
    // search ended); false when there is no agent window.
    std::function<bool(quint32 message, const QString& text)> PostAgentMessage;
    // 0 switched, 1 the open vault was chosen and is locked, 2 refused.
    std::function<int(const QString& vaultPath)> SwitchToRecentVault;
    std::function<void(const QString& program, const QStringList& arguments)> StartProgram;
    std::function<void(TKeychain& vault)> LockVault;
    // The About box's values: the agent with its form-filling library, the extension's version.
    std::function<QString()> AgentVersion;
    std::function<QString(quint8 browserKind)> ExtensionVersion;
};

// The popup's images by name, loaded once in the popup's order. While an update is open the
// change notifications are held back.
class TImageList
{
  public:
    QIcon Icon(const QString& name);
    void BeginUpdate() { ++m_updating; }
    void EndUpdate();
    std::function<void()> OnChange;

  private:
    void Load();
    void Changed();

    QHash<QString, QIcon> m_icons;
    int m_updating = 0;
    bool m_changed = false;
};

// The process-wide watcher of the popups' menus: it sees their keys and right clicks before the
// menus do and closes every open menu on a cancel.
class TLmPopupList : public QObject
{
  public:
    static TLmPopupList& Instance();
    void Watch(QMenu* menu, TLmPopupMenu* owner);
    void Forget(TLmPopupMenu* owner);
    // Closes every menu that is open.
    void CancelMode();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QHash<QObject*, TLmPopupMenu*> m_owners;
};

class TLmPopupMenu : public QMenu
{
  public:
    static constexpr int kHintDelayMs = 1000;

    explicit TLmPopupMenu(TLmPopup4& popup);
    ~TLmPopupMenu() override;

    // Draws the model's tree.
    void Rebuild();
    // Shows the menu at the point between the popup's begin-modal and end-modal; the entry
    // chosen, nullptr when none.
    TPopupEntry* Popup(QPoint point);
    // When the menu last showed; invalid before.
    QDateTime LastShown() const { return m_lastShown; }
    QAction* HotItem() const { return m_hot; }
    // The key that closed the menu without a pick: Escape, Enter, or 0.
    int ClosingKey() const { return m_closingKey; }
    TPopupEntry* EntryOf(QAction* action) const { return m_entries.value(action, nullptr); }
    QAction* ActionOf(const TPopupEntry* entry) const
    {
        return m_entries.key(const_cast<TPopupEntry*>(entry));
    }
    // The hint text the timer shows for the hot item.
    QString HintText() const;
    bool HintPending() const { return m_hintTimer.isActive(); }
    // Opens the detail submenu of the active item of `menu`; false when it gets none.
    bool OpenDetails(QMenu* menu, QAction* action);

    // Called when the menu has shown (tests and the benchmark).
    std::function<void()> OnShown;

    // Keys and clicks the popup list hands over; true when handled.
    bool MenuKey(QMenu* menu, QKeyEvent* event);
    bool MenuRightClick(QMenu* menu, QMouseEvent* event);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Fill(QMenu* menu, TPopupEntry& entry);
    QAction* AddAction(QMenu* menu, TPopupEntry& entry);
    void Hovered(QAction* action);
    void ShowHint();
    void HideHint();

    TLmPopup4& m_popup;
    QHash<QAction*, TPopupEntry*> m_entries;
    QPointer<QAction> m_hot;
    QDateTime m_lastShown;
    QTimer m_hintTimer;
    QPointer<QAction> m_chosen;
    int m_closingKey = 0;
};

class TLmPopup4 : public QObject
{
  public:
    static constexpr int kSearchDelayMs = 500;
    static constexpr quint32 kSearchingMessage = 0x801A;
    static constexpr quint32 kNothingFoundMessage = 0x8019;
    static constexpr quint32 kSearchEndedMessage = 0x801C;

    using TVaultGetter = std::function<TKeychain*(bool useCache)>;
    using TUnlockEvent = std::function<void(QObject* connection, QPoint point, bool& ok)>;
    using TFillEvent = std::function<void(TLmPopup4& popup, const TPopupFill& fill)>;
    using TConnectionEvent = std::function<void(TLmPopup4& popup, QObject* connection)>;
    using TSaveLoginEvent = std::function<void(TLmPopup4& popup, QObject* connection, QPoint point)>;
    using TModalEvent = std::function<void(QObject* sender)>;

    TLmPopup4(bool isIE, TVaultGetter vaultGetter, QObject* parent = nullptr);
    ~TLmPopup4() override;

    // The browser's own window (an X window id, 0 for none): the popup's dialogs stand over it
    // as its own.
    void SetBrowserWindowId(quintptr window) { m_browserWindowId = window; }
    // Builds the menu for the page and shows it at the point. The entry point of the agents.
    void Popup(TKeychain* vault, QObject* connection, bool canReport, quint8 browserKind,
               const QString& pageUrl, quint8 source, QPoint point, const QRect& browserWindow);
    // A pick of a page login without a menu: source 2, no URL, openIn 0, kind 1, the stored point.
    void FillItem(QObject* connection, const QByteArray& uuid);
    // Forgets the connection and closes an open menu.
    void Cancel();
    // When the menu was last shown; invalid without a menu.
    QDateTime LastPopupTime() const;
    // The search window (TFrmSearch) for the text; its pick fills.
    void OpenSearch(const QString& text);

    // What choosing the entry does, as the menu does after closing.
    void Pick(TPopupEntry& entry);
    // A key typed into the open menu; false for keys the search does not take.
    bool TypeKey(QChar key, bool backspace);
    // The search timer's tick.
    void SearchTick();

    bool IsIE() const { return m_isIE; }
    quint8 BrowserKind() const { return m_browserKind; }
    quint8 Source() const { return m_source; }
    QPoint Point() const { return m_point; }
    const QRect& BrowserWindow() const { return m_browserWindow; }
    int MaxMatches() const { return m_maxMatches; }
    const QString& SearchText() const { return m_searchText; }
    bool SearchPending() const { return m_searchTimer && m_searchTimer->isActive(); }
    TPopupModel& Model() { return m_model; }
    TLmPopupMenu* Menu() const { return m_menu.get(); }
    // The menu, made on first use.
    TLmPopupMenu& EnsureMenu();
    TImageList& Images() { return m_images; }
    TKeychain* Vault() const { return m_vault; }
    QIcon EntryIcon(const TPopupEntry& entry);

    TPopupServices Services;
    TUnlockEvent UnlockEvent;
    TFillEvent FillEvent;
    TConnectionEvent ReportEvent;
    TSaveLoginEvent SaveLoginEvent;
    TModalEvent BeginModal;
    TModalEvent EndModal;

  private:
    void Show();
    void Fill(const QString& url, const QByteArray& uuid, int openIn, int kind);
    void GoAndFill(const TPopupEntry& entry);
    void PageLogin(const TPopupEntry& entry);
    void Generate();
    void CopyDetail(const TPopupEntry& entry);
    void About();
    void OpenInMain(const QByteArray& uuid);
    void BringBrowserForward();
    bool PostAgentMessage(quint32 message, const QString& text);
    // Runs `show` between begin-modal and end-modal.
    void Modal(const std::function<void()>& show);

    bool m_isIE;
    TVaultGetter m_vaultGetter;
    TKeychain* m_vault = nullptr;
    QPointer<QObject> m_connection;
    bool m_canReport = false;
    quint8 m_browserKind = 0;
    QString m_pageUrl;
    quint8 m_source = 0;
    QPoint m_point;
    QRect m_browserWindow;
    quintptr m_browserWindowId = 0;
    int m_maxMatches = kMaxPageMatches;
    QString m_searchText;
    bool m_searchFirstTick = false;
    std::unique_ptr<QTimer> m_searchTimer;
    TPopupModel m_model;
    TImageList m_images;
    std::unique_ptr<TLmPopupMenu> m_menu;
};

// The About box's "OS version": the distribution's name from /etc/os-release and the kernel
// release, in place of the Windows version and service pack.
QString OsVersionText(const QString& osReleaseFile = QStringLiteral("/etc/os-release"));

} // namespace lm
