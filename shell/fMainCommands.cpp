// The main window's command handlers: the edit commands by the focused control, copying,
// Duplicate, the new-item and new-folder steps, find, the view switches and category views,
// and the help and advanced commands. The rules they follow are in uMainCommands.
#include "foundation/uConstants.h"
#include "foundation/uContact.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fAbout.h"
#include "shell/fMain.h"
#include "shell/fPreferences.h"
#include "shell/uChangePassword.h"
#include "shell/uIntegrationApi.h"
#include "shell/uItemListModel.h"
#include "shell/uMainCommands.h"
#include "shell/uMainControls.h"
#include "shell/uMainImages.h"
#include "shell/uMainMessages.h"
#include "shell/uMainPanes.h"
#include "shell/uShareText.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fIdentityEdit.h"
#include "ui/fLoginNew.h"
#include "ui/fNoteEdit.h"
#include "ui/fPasswordNew.h"
#include "ui/fWalletItemAdd.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uAttachments.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "ui/uClipboardBackend.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uResourceTemplate.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTreeView>

namespace lm {

namespace {

// Binds the main window's named actions to what they do. ConnectCommands gives actions their
// handlers and, for many, an update rule that recomputes enabling, visibility or check marks from
// the focus, selection, settings and lock state. Text commands go to the focused edit, item
// commands through the panes, which may not exist yet and are therefore tested when a handler
// runs. A new item passes from form and batch to factory, commit and list reload, and
// m_cancelNewItem lets a lock undo it while the form waits. Two event filters catch search-box
// keys and Copy keys before the controls see them.
constexpr char kHomePage[] = "https://lockmere.example/";
constexpr char kSupportForum[] = "https://lockmere.example/forum/";
constexpr char kSupportSite[] = "https://support.lockmere.example";

// A null widget gives false, so callers can pass focusWidget() unchecked. The three classes must
// stay the same as in CopiedEditText and EditCommand: one added only here would count as a text
// edit and then be ignored by both.
bool IsTextEdit(QWidget* w)
{
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
}

// Returns whether w is of class Edit, so EditCommand can chain the classes with || and stop at the
// first match. A null w or another class gives false and calls nothing.
template <class Edit, class Slot> bool Apply(QWidget* w, Slot slot)
{
    if (auto* edit = qobject_cast<Edit*>(w)) {
        (edit->*slot)();
        return true;
    }
    return false;
}

// What the focused edit's copy puts on the clipboard; empty when it copies nothing (no
// selection, or a concealed password).
QString CopiedEditText(QWidget* w)
{
    // Any echo mode but Normal gives an empty text, which agrees with QLineEdit::copy: it copies
    // nothing in those modes either.
    if (auto* line = qobject_cast<QLineEdit*>(w))
        return line->echoMode() == QLineEdit::Normal ? line->selectedText() : QString();
    // The selection goes through a document fragment because QTextCursor::selectedText() would
    // return paragraph breaks as U+2029 instead of line feeds.
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return text->textCursor().selection().toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return plain->textCursor().selection().toPlainText();
    return {};
}

// The edit slots of the text control, by default the one that has the focus.
void EditCommand(const char* command, QWidget* w = QApplication::focusWidget())
{
    // Wrapped in a QByteArray so that == compares the characters; two const char pointers would
    // compare addresses. An unknown command matches no branch and does nothing.
    const QByteArray name(command);
    if (name == "cut")
        Apply<QLineEdit>(w, &QLineEdit::cut) || Apply<QTextEdit>(w, &QTextEdit::cut) ||
            Apply<QPlainTextEdit>(w, &QPlainTextEdit::cut);
    else if (name == "copy")
        Apply<QLineEdit>(w, &QLineEdit::copy) || Apply<QTextEdit>(w, &QTextEdit::copy) ||
            Apply<QPlainTextEdit>(w, &QPlainTextEdit::copy);
    else if (name == "paste")
        Apply<QLineEdit>(w, &QLineEdit::paste) || Apply<QTextEdit>(w, &QTextEdit::paste) ||
            Apply<QPlainTextEdit>(w, &QPlainTextEdit::paste);
    else if (name == "selectAll")
        Apply<QLineEdit>(w, &QLineEdit::selectAll) || Apply<QTextEdit>(w, &QTextEdit::selectAll) ||
            Apply<QPlainTextEdit>(w, &QPlainTextEdit::selectAll);
    else if (name == "delete") {
        // The multi-line edits have no delete slot, so their cursor does the work. deleteChar()
        // removes the selection, or without one the character after the cursor, just as
        // QLineEdit::del() does. textCursor() returns a copy, but it edits the shared document and
        // need not be set back.
        if (auto* line = qobject_cast<QLineEdit*>(w))
            line->del();
        else if (auto* text = qobject_cast<QTextEdit*>(w))
            text->textCursor().deleteChar();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            plain->textCursor().deleteChar();
    }
}

// The new-item form of a kind that the ui room offers; nullptr for the kinds still without one.
class TEditFormAdapter : public ILmNewItemForm
{
  public:
    // Takes ownership, so the form lives exactly as long as the adapter that NewItem holds.
    explicit TEditFormAdapter(std::unique_ptr<TFrmEditBase> form) : m_form(std::move(form)) {}
    void LoadItem(TLmItem* item) override { m_form->LoadItem(item); }
    bool Execute() override { return m_form->ShowModal(TLoopSite::EditCommandForm) == mrOk; }
    void SaveItem() override { m_form->SaveItem(); }

  private:
    std::unique_ptr<TFrmEditBase> m_form;
};

} // namespace

// The search box's keys and the magnifier's click.
class TSearchKeys : public QObject
{
  public:
    // The window owns the filter through the QObject parent, which is why ConnectCommands can
    // create it with a bare new. The edit and the magnifier are read here, so both must have been
    // created before.
    explicit TSearchKeys(TFrmLmMain& main)
        : QObject(&main), m(main), m_find(main.edtFind), m_magnifier(main.imgSearch)
    {
    }

  protected:
    // The controls are compared by their own pointers: their events also come while the
    // window is being destroyed, when it may no longer be touched.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The mouse button is not examined, so a right click opens the menu too. The point (0,
        // height) is the label's lower left corner, which makes the menu hang below it.
        if (watched == m_magnifier && event->type() == QEvent::MouseButtonRelease) {
            m.pmSearch->popup(m.imgSearch->mapToGlobal(QPoint(0, m.imgSearch->height())));
            return true;
        }
        // Events of other kinds or other objects return false and take their normal course.
        if (watched != m_find || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // Swallowed, so that the box does not beep and the window does not see it.
            m.edtFind->clear();
            return true;
        }
        // Just the Alt bit is tested, so further modifiers do not matter; Down without Alt is left
        // to the edit.
        if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
            ShowTags();
            return true;
        }
        return false;
    }

  private:
    void ShowTags()
    {
        // Cleared before the lock test, so that a call on a locked vault leaves no tag behind in
        // the menu. clear() also deletes the actions added by the previous call, as the menu owns
        // them.
        m.pmTags->clear();
        if (m.m_vault->IsLocked())
            return;
        QStringList tags = m.m_vault->GetAllTags();
        // The sort ignores case but removeDuplicates() compares exactly: of "Work", "work" and
        // "Work" two entries remain, next to each other.
        tags.sort(Qt::CaseInsensitive);
        tags.removeDuplicates();
        m.pmTags->setMinimumWidth(m.edtFind->width());
        const QIcon picture(QPixmap::fromImage(m.Images().List().Image(m.Images().ListImageIndex(0))));
        for (const QString& tag : tags) {
            QAction* entry = m.pmTags->addAction(picture, tag);
            // The tag is captured by value because the list ends with this call while the menu
            // entries live on. The text replaces what was typed: the tag "bank" leaves "tag:bank"
            // in the box.
            connect(entry, &QAction::triggered, &m,
                    [this, tag] { m.edtFind->setText(QStringLiteral("tag:") + tag); });
        }
        if (!tags.isEmpty())
            m.pmTags->popup(m.edtFind->mapToGlobal(QPoint(0, m.edtFind->height())));
    }

    TFrmLmMain& m;
    const QObject* m_find;
    const QObject* m_magnifier;
};

// Ctrl+C in a text edit of the window is the Copy command, as the menu's is; the edit would
// otherwise take the key itself and the copy would not be marked as ours.
class TEditCopyKeys : public QObject
{
  public:
    explicit TEditCopyKeys(TFrmLmMain& main) : QObject(&main), m(main) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // This filter sits on the application and sees the events of all its objects, so the cheap
        // type test comes first; the cast to QKeyEvent is valid only after it. matches() accepts
        // any of the platform's key bindings for Copy, not just Ctrl+C.
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        // Watched objects need not be widgets: a key event also passes through the QWindow, for
        // which the cast gives null. m.focusWidget() is the focus inside this window, so edits in
        // separate dialogs keep their own copying.
        if (!w || w != m.focusWidget() || !IsTextEdit(w))
            return false;
        m.CopyExecute(w);
        return true;
    }

  private:
    TFrmLmMain& m;
};

// Collects what EditEnabling and the Delete handler decide by, read afresh on each call. The focus
// is the application's, so it may lie in another window; a control that matches no test leaves
// Focus at its default.
TLmEditSnapshot TFrmLmMain::EditSnapshot()
{
    TLmEditSnapshot s;
    QWidget* w = QApplication::focusWidget();
    s.Unlocked = !m_vault->IsLocked();
    // The rename editor of the folder tree is a child widget of the tree, which tells it from
    // other text edits. It is reported as TreeRenaming with efNone, so code that means both kinds
    // of editing must test both fields, as the Delete handler does.
    s.TreeRenaming = w && IsTextEdit(w) && tvFolders->isAncestorOf(w);
    if (s.TreeRenaming)
        s.Focus = efNone;
    else if (w && IsTextEdit(w))
        s.Focus = efTextEdit;
    else if (w == lbCategories)
        s.Focus = efCategoryList;
    else if (w == tvFolders)
        s.Focus = efFolderTree;
    else if (w == lvItems)
        s.Focus = efItemList;
    else if (const auto* list = qobject_cast<TTntListView*>(w)) {
        s.Focus = efAttachmentList;
        s.AttachmentSelected = list->hasSelection();
    }
    s.ItemSelected = m_panes && m_panes->SelectedItem();
    s.ItemRows = lvItems->model() ? lvItems->model()->rowCount() : 0;
    // The lock is tested first, so the panes are not asked for a category while the vault is
    // locked. The cast gives null for a category that is not a user folder.
    s.UserFolderSelected = s.Unlocked && m_panes && dynamic_cast<TLmUserFolder*>(m_panes->CurrentCategory());
    // Asked on every idle turn: no text is fetched for it, where a secret another program copied
    // (the agent's password) would leave its copies in freed memory.
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    s.ClipboardHasText = clip && clip->hasText();
    s.ClipboardHasShareLink = s.ClipboardHasText && ClipboardHoldsShareLink();
    return s;
}

// Must run once, after the controls, menus and action list exist: names are looked up and the
// actions used at once. A second run would connect the handlers again, and each command would then
// run twice. The panes may still be missing, since handlers read m_panes when they run.
void TFrmLmMain::ConnectCommands()
{
    // The window is the context object, so the connections end with it. Handlers without
    // parameters are accepted because Qt drops the signal's checked argument.
    auto on = [this](const char* name, auto handler) {
        connect(Action(QLatin1String(name)), &QAction::triggered, this, handler);
    };
    // The inner lambda copies the rule, since the parameter it came in ends with this call. Each
    // update takes a new snapshot, and the rule picks one flag from the result.
    auto update = [this](const char* name, const std::function<bool(const TLmEditEnabling&)>& rule) {
        AL->SetOnUpdate(Action(QLatin1String(name)), [this, rule](QAction& action) {
            action.setEnabled(rule(EditEnabling(EditSnapshot())));
        });
    };
    ConnectVaultCommands();
    update("actCut", [](const TLmEditEnabling& e) { return e.Cut; });
    update("actCopy", [](const TLmEditEnabling& e) { return e.Copy; });
    update("actPaste", [](const TLmEditEnabling& e) { return e.Paste; });
    update("actDelete", [](const TLmEditEnabling& e) { return e.Delete; });
    update("actSelectAll", [](const TLmEditEnabling& e) { return e.SelectAll; });
    update("actDuplicate", [](const TLmEditEnabling& e) { return e.Duplicate; });
    // The vault is dereferenced when the command runs, not when it is connected, so the change
    // applies to the vault held at that moment.
    ChangeMasterPassword = [this](QWidget* owner) { return ChangeMasterPasswordCommand(owner, *m_vault); };
    on("actPreferences", [this] {
        // Zero means there is nothing to apply; any other value is passed on as the mask of
        // changes.
        if (const int mask = RunPreferences(this, *m_vault, ChangeMasterPassword))
            m_table->ApplyPreferenceChanges(mask);
    });
    on("actCut", [] { EditCommand("cut"); });
    on("actCopy", [this] { CopyExecute(QApplication::focusWidget()); });
    // A share link is opened whatever has the focus, even a text edit. Other content goes to the
    // focused edit, and nothing happens when no text edit has the focus.
    on("actPaste", [this] {
        const QString clip = QApplication::clipboard()->text();
        if (IsShareLink(clip))
            OpenSharedText(clip);
        else
            EditCommand("paste");
    });
    // The order of the tests matters. Text edits, tree renaming and attachments come before the
    // lock test, while categories, items and folders need an unlocked vault and the panes. The
    // cast of the focused widget needs no null test, because AttachmentSelected is set only when
    // that widget is a TTntListView.
    on("actDelete", [this] {
        const TLmEditSnapshot s = EditSnapshot();
        if (s.Focus == efTextEdit || s.TreeRenaming)
            EditCommand("delete");
        else if (s.Focus == efAttachmentList && s.AttachmentSelected)
            qobject_cast<TTntListView*>(QApplication::focusWidget())->deleteSelected();
        else if (!s.Unlocked || !m_panes)
            return;
        else if (s.Focus == efCategoryList || s.Focus == efItemList)
            // Shift+Del, the second shortcut, erases at once.
            m_panes->DeleteSelectedItems(QApplication::keyboardModifiers() & Qt::ShiftModifier);
        else if (s.Focus == efFolderTree)
            if (!m_panes->DeleteFolder(dynamic_cast<TLmUserFolder*>(m_panes->CurrentCategory())))
                QApplication::beep();
    });
    // Without a focused text edit the item list is selected, whichever other control has the
    // focus.
    on("actSelectAll", [this] {
        if (IsTextEdit(QApplication::focusWidget()))
            EditCommand("selectAll");
        else
            lvItems->selectAll();
    });
    on("actDuplicate", [this] {
        TLmItem* item = m_panes ? m_panes->SelectedItem() : nullptr;
        if (!item)
            return;
        // Read before the item is duplicated, so the refresh mode follows the focus at the time of
        // the command: 6 when the list had it, otherwise 2. An empty uuid means no duplicate was
        // made, and the list stays as it is.
        const bool listFocused = lvItems->hasFocus();
        const QByteArray uuid = DuplicateItem(*m_vault, *item);
        if (!uuid.isEmpty())
            m_panes->RefreshCurrent(uuid, listFocused ? 6 : 2);
    });

    // Copying single values; every copy goes through the clipboard object and its clearing.
    auto selected = [this]() -> TLmItem* { return m_panes ? m_panes->SelectedItem() : nullptr; };
    // Visibility is read here but not set, so an action hidden elsewhere also stays disabled.
    AL->SetOnUpdate(Action(QStringLiteral("actCopyUUID")),
                    [selected](QAction& a) { a.setEnabled(a.isVisible() && selected()); });
    AL->SetOnUpdate(Action(QStringLiteral("actCopyJSON")),
                    [selected](QAction& a) { a.setEnabled(a.isVisible() && selected()); });
    // Without a user name the action disappears instead of being greyed out. No selection is the
    // same case, since dynamic_cast of null gives null.
    AL->SetOnUpdate(Action(QStringLiteral("actCopyUserName")), [selected](QAction& a) {
        auto* login = dynamic_cast<TLmLogin*>(selected());
        const bool has = login && !login->GetUserName().isEmpty();
        a.setEnabled(has);
        a.setVisible(has);
    });
    // Logins and password items are separate classes here and must both be tried; for any other
    // item, or an empty password, the action is hidden.
    AL->SetOnUpdate(Action(QStringLiteral("actCopyPassword")), [selected](QAction& a) {
        TLmItem* item = selected();
        bool has = false;
        if (auto* login = dynamic_cast<TLmLogin*>(item))
            has = !IsSecureStringEmpty(login->GetPassword());
        else if (auto* password = dynamic_cast<TLmPassword*>(item))
            has = !IsSecureStringEmpty(password->GetPassword());
        a.setEnabled(has);
        a.setVisible(has);
    });
    on("actCopyUUID", [selected] {
        if (TLmItem* item = selected())
            GetLmClipboard().SetText(QString::fromLatin1(item->GetUUID()));
    });
    // With false BuildShareText gives the text for this command, while CopyExecute passes true to
    // get a link. An empty result leaves the clipboard untouched.
    on("actCopyJSON", [selected] {
        if (TLmItem* item = selected())
            if (const QString json = BuildShareText(*item, false); !json.isEmpty())
                GetLmClipboard().SetText(json);
    });
    on("actCopyUserName", [selected] {
        if (auto* login = dynamic_cast<TLmLogin*>(selected()))
            if (const QString name = login->GetUserName(); !name.isEmpty())
                GetLmClipboard().SetText(name);
    });
    // The password stays in its secure string and is handed over as a view, so no QString copy of
    // it is made here. An empty one does not replace what the clipboard holds.
    on("actCopyPassword", [selected] {
        ISecureStringW password;
        if (auto* login = dynamic_cast<TLmLogin*>(selected()))
            password = login->GetPassword();
        else if (auto* generated = dynamic_cast<TLmPassword*>(selected()))
            password = generated->GetPassword();
        if (!IsSecureStringEmpty(password))
            GetLmClipboard().SetText(password->View());
    });

    // New items and folders.
    const std::pair<const char*, int> kinds[] = {{"actNewLogin", 1},
                                                 {"actNewSoftwareItem", 6},
                                                 {"actNewNote", 3},
                                                 {"actNewIdentity", 4},
                                                 {"actNewPassword", 5}};
    // The kind is copied into the handler because the array ends with this method. The empty title
    // makes NewItem choose one by the kind.
    for (const auto& [name, kind] : kinds)
        on(name, [this, k = kind] { NewItem(k, {}); });
    on("actNewWalletItem",
       [this] { NewItemFromChooser(WalletKinds(), m_categories->GetWallet()->Caption()); });
    on("actNewAccountItem",
       [this] { NewItemFromChooser(AccountKinds(), m_categories->GetAccounts()->Caption()); });
    on("actNewFolder", [this] { NewFolder(); });

    // All is shown first, so that a search does not start inside one folder or category. The focus
    // is set after the reload so that the box ends up with it, and a hidden or disabled box is
    // left alone.
    on("actFind", [this] {
        if (m_panes && m_panes->CurrentCategory() != m_categories->GetAll())
            m_panes->ReloadCategory(m_categories->GetAll(), {}, 2, true);
        if (edtFind->isVisible() && edtFind->isEnabled())
            edtFind->setFocus();
    });

    // View switches.
    const std::pair<const char*, TSettingIndex> switches[] = {{"actShowUserName", siShowUserNameColumn},
                                                              {"actShowStrength", siShowPasswordStrength},
                                                              {"actShowRichIcons", siViewRichIcons},
                                                              {"actShowFolderName", siShowFolderName},
                                                              {"actShowItemCounts", siViewItemCounts}};
    for (const auto& [name, setting] : switches) {
        QAction* action = Action(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(ReadSettingBool(setting));
        // The setting is written before anything is rebuilt, so whatever reads it below sees the
        // new value.
        connect(action, &QAction::triggered, this, [this, action, s = setting] {
            WriteSettingBool(s, action->isChecked());
            if (s == siShowUserNameColumn || s == siShowPasswordStrength)
                m_categories->RebuildLoginColumns();
            if (s == siShowFolderName) {
                m_categories->GetAll()->RebuildColumns();
                // The column is All's: the switch shows it there.
                if (m_panes && !m_vault->IsLocked() && m_panes->CurrentCategory() != m_categories->GetAll())
                    m_panes->ReloadCategory(m_categories->GetAll(), {}, 2, true);
            }
            // The item counts do not change the item list, so their switch skips this refresh; the
            // category counts are refreshed after each of the switches.
            if (m_panes && !m_vault->IsLocked() && s != siViewItemCounts)
                m_panes->RefreshCurrent({}, 2);
            if (m_panes)
                m_panes->RefreshCategoryCounts();
        });
        // Re-reading the setting keeps the mark right when the value is changed elsewhere.
        if (setting != siViewItemCounts)
            AL->SetOnUpdate(action, [s = setting](QAction& a) { a.setChecked(ReadSettingBool(s)); });
    }
    // Category views.
    struct TView
    {
        const char* Name;
        TSettingIndex Setting;
        TLmCategoryView View;
        // A function rather than a text, so the caption is asked when the switch is used and not
        // stored when it is connected.
        std::function<QString()> Target;
        // Empty except for Wallet and Accounts, which pass the caption of one of their kinds to
        // CategoryViewRow. Unlike Target, it is translated when the table is built.
        QString FirstKind;
    };
    // Five of the views share cvAudit, so Target is what tells them apart.
    const TView views[] = {
        {"actFavorites",
         siFavorites,
         cvFavorites,
         [this] { return m_categories->GetFavorites()->Caption(); },
         {}},
        {"actGeneratedPasswords",
         siGeneratedPasswords,
         cvAudit,
         [this] { return m_categories->GetGeneratedPasswords()->Caption(); },
         {}},
        {"actWeakPasswords",
         siWeakPasswords,
         cvAudit,
         [this] { return m_categories->GetWeakPasswords()->Caption(); },
         {}},
        {"actDuplicatedPasswords",
         siDuplicatedPasswords,
         cvAudit,
         [this] { return m_categories->GetDuplicatePasswords()->Caption(); },
         {}},
        {"actHeartbleed",
         siHeartbleed,
         cvAudit,
         [this] { return m_categories->GetHeartbleed()->Caption(); },
         {}},
        {"actBeaconry", siBeaconry, cvAudit, [this] { return m_categories->GetBeaconry()->Caption(); }, {}},
        {"actWallet", siWallet, cvWallet, [this] { return m_categories->GetWallet()->Caption(); },
         Translate("Credit Card")},
        {"actAccounts", siAccounts, cvAccounts, [this] { return m_categories->GetAccounts()->Caption(); },
         Translate("Email Account")},
    };
    for (const TView& view : views) {
        QAction* action = Action(QLatin1String(view.Name));
        // The view is captured by value because the table is local to ConnectCommands.
        connect(action, &QAction::triggered, this, [this, action, view] {
            const bool checked = action->isChecked();
            // Saved before the lock test: on a locked vault the choice is still remembered, and
            // just the rebuilding of the list is skipped.
            WriteSettingBool(view.Setting, checked);
            // The New Password command is offered only while the generated passwords are shown,
            // and enabled only when the vault is unlocked as well.
            if (view.Setting == siGeneratedPasswords) {
                Action(QStringLiteral("actNewPassword"))->setEnabled(checked && !m_vault->IsLocked());
                Action(QStringLiteral("actNewPassword"))->setVisible(checked);
            }
            if (m_vault->IsLocked() || !m_panes)
                return;
            // Row and caption are taken before the rebuild, after which the old index can no
            // longer be relied on. Both are needed because rows shift: when a category appears
            // above row 4, the same caption is found at row 5. Without a current row they are -1
            // and empty.
            const QModelIndex before = lbCategories->currentIndex();
            const int remembered = before.isValid() ? before.row() : -1;
            const QString previous = before.isValid() ? TLmMainPanes::RowCaption(before) : QString();
            m_panes->RebuildCategoryList(true);
            QStringList rows;
            QAbstractItemModel* model = lbCategories->model();
            for (int i = 0; i < model->rowCount(); ++i)
                rows << TLmMainPanes::RowCaption(model->index(i, 0));
            const int row = CategoryViewRow(view.View, checked, rows, remembered, previous, view.Target(),
                                            view.FirstKind);
            // A negative row means that the selection stays as the rebuild left it.
            if (row >= 0) {
                lbCategories->setCurrentIndex(model->index(row, 0));
                // setCurrentIndex() does not emit clicked, so the signal is sent by hand; what is
                // connected to it then runs as for a click by the user.
                emit lbCategories->clicked(model->index(row, 0));
            }
        });
    }

    // Auto-type of the selected login into the window behind ours.
    AL->SetOnUpdate(Action(QStringLiteral("actAutoType")), [this, selected](QAction& a) {
        // The search for a target window comes last, so it is made only when this window is
        // active, the vault is unlocked and a login is selected.
        a.setEnabled(isActiveWindow() && !m_vault->IsLocked() && dynamic_cast<TLmLogin*>(selected()) &&
                     FindAutoTypeTarget(TXWindow(winId())) != 0);
    });
    on("actAutoType", [this, selected] {
        auto* login = dynamic_cast<TLmLogin*>(selected());
        if (!login)
            return;
        // The result is a message to show; an empty text means there is nothing to report.
        const QString problem = AutoTypeLogin(this, login->GetUserName(), login->GetPassword(),
                                              login->GetCtrlA(), login->GetAutoSubmit());
        if (!problem.isEmpty())
            ShowError(problem);
    });

    // Installed on the application because a filter on the window would not see keys that go
    // straight to its child edits.
    qApp->installEventFilter(new TEditCopyKeys(*this));
    // The search box: Escape empties it, Alt+Down offers the tags, the magnifier the search mode.
    edtFind->installEventFilter(new TSearchKeys(*this));
    imgSearch->installEventFilter(new TSearchKeys(*this));
    pmSearch->clear();
    QAction* allFields = pmSearch->addAction(Translate("Search All Fields"));
    QAction* titles = pmSearch->addAction(Translate("Search Title"));
    for (QAction* mode : {allFields, titles})
        mode->setCheckable(true);
    // Both marks are derived from the one setting each time the menu opens, so exactly one of them
    // is set, whatever a click toggled before.
    connect(pmSearch, &QMenu::aboutToShow, this, [allFields, titles] {
        allFields->setChecked(ReadSettingBool(siSearchExt));
        titles->setChecked(!ReadSettingBool(siSearchExt));
    });
    for (const auto& [mode, on] : {std::pair{allFields, true}, {titles, false}})
        connect(mode, &QAction::triggered, this, [this, wanted = on] {
            // Choosing the mode already in force changes nothing; the mark that the click took
            // away returns when the menu next opens.
            if (ReadSettingBool(siSearchExt) == wanted)
                return;
            WriteSettingBool(siSearchExt, wanted);
            // The list is refreshed only when there is a text to search for, and not while tmrFind
            // is running.
            if (!edtFind->text().isEmpty() && !tmrFind->isActive() && m_panes)
                m_panes->RefreshCurrent();
        });

    // Help and the advanced switches.
    on("actVisitHomePage", [] { OpenURL(QLatin1String(kHomePage)); });
    on("actVisitOnlineSupport", [] { OpenURL(QLatin1String(kSupportForum)); });
    on("actTroubleshootAgent",
       [] { OpenURL(QLatin1String(kSupportSite) + QStringLiteral("/extension-troubleshooting/")); });
    on("actGetHelp", [this] {
        OpenURL(QString::fromLatin1(HelpContactPage) + BuildHelpRequestQuery(*m_vault, QString()));
    });
    on("actRestartAgent", [this] {
        IShellIntegration& services = ShellIntegration();
        // The autostart entry is the user's own: writing it needs no rights beyond theirs.
        if (!services.IsAgentInRunKey()) {
            const auto answer = ModalMessage(
                TLoopSite::MainAgentRestartQuestion, this, QMessageBox::Question, QStringLiteral("Lockmere"),
                TranslateFormat("%s has detected its Helper has not been properly installed on this computer."
                                "\r\n\r\nWould you like to repair this?",
                                {QStringLiteral("Lockmere")}),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            // Cancel ends the command here. No leaves the autostart entry missing but still
            // restarts the agent, and Yes adds the entry first.
            if (answer == QMessageBox::Cancel)
                return;
            if (answer == QMessageBox::Yes)
                services.AddAgentToRunKey();
        }
        if (services.RestartAgent())
            ModalMessage(TLoopSite::MainAgentRestartInfo, this, QMessageBox::Information,
                         QStringLiteral("Lockmere"),
                         TranslateFormat("The %s Helper has been restarted.", {QStringLiteral("Lockmere")}));
    });
    QAction* verify = Action(QStringLiteral("actVerifyCodeSignature"));
    verify->setCheckable(true);
    AL->SetOnUpdate(verify, [](QAction& a) { a.setChecked(ReadSettingBool(siVerifyCodeSignature)); });
    // The setting is written before the restart, so that the agent starts with the new value
    // already stored.
    connect(verify, &QAction::triggered, this, [verify] {
        WriteSettingBool(siVerifyCodeSignature, verify->isChecked());
        ShellIntegration().RestartAgent();
    });
    QAction* tune = Action(QStringLiteral("actTuneForPerformance"));
    tune->setCheckable(true);
    AL->SetOnUpdate(tune, [](QAction& a) { a.setChecked(IsTunedForPerformance()); });
    connect(tune, &QAction::triggered, this, [this, tune] {
        // Read once, because the update rule sets this same mark from IsTunedForPerformance(),
        // while the message below must match what the user asked for.
        const bool tuned = tune->isChecked();
        TuneForPerformance(tuned);
        ShellIntegration().RestartAgent();
        const QString first =
            tuned ? Translate("Lockmere has been tuned for max performance.")
                  : Translate("Some of Lockmere's settings have been reset to their default condition.");
        ModalMessage(TLoopSite::MainAgentTroubleshoot, this, QMessageBox::Information,
                     QStringLiteral("Lockmere"),
                     first + QStringLiteral("\r\n\r\n") +
                         Translate("Please restart Lockmere for these changes to take effect."));
    });
    QAction* sockets = Action(QStringLiteral("actWebSockets"));
    QAction* native = Action(QStringLiteral("actNativeMessaging"));
    sockets->setCheckable(true);
    native->setCheckable(true);
    // The two actions show one state and its opposite. Clicking the one already marked sets the
    // same state again, and the next update restores the mark that the click removed.
    AL->SetOnUpdate(sockets,
                    [](QAction& a) { a.setChecked(!ShellIntegration().IsNativeMessagingHostRegistered()); });
    AL->SetOnUpdate(native,
                    [](QAction& a) { a.setChecked(ShellIntegration().IsNativeMessagingHostRegistered()); });
    connect(sockets, &QAction::triggered, this,
            [] { ShellIntegration().SetNativeMessagingHostRegistered(false); });
    connect(native, &QAction::triggered, this,
            [] { ShellIntegration().SetNativeMessagingHostRegistered(true); });
    on("actAbout", [this] {
        TFrmAbout about(this);
        about.ShowModal(TLoopSite::MainAbout);
    });
}

// Three cases in order: a text edit, a selected password item, then the selected items as links.
// The widget is a parameter because the menu passes the application's focus and the key filter
// passes the edit it watched.
void TFrmLmMain::CopyExecute(QWidget* w)
{
    if (w && IsTextEdit(w)) {
        // An empty text, from no selection or a concealed password, must not be marked as ours:
        // the clipboard would still hold something else. The window is not minimised then either.
        const QString copied = CopiedEditText(w);
        EditCommand("copy", w);
        if (!copied.isEmpty())
            CopiedFromEdit(copied);
        return;
    }
    if (!m_panes)
        return;
    // A password item is copied as the bare password, without the question about links. The return
    // also covers an empty password, which would otherwise go on to be shared as a link.
    if (auto* generated = dynamic_cast<TLmPassword*>(m_panes->SelectedItem())) {
        if (const ISecureStringW password = generated->GetPassword(); !IsSecureStringEmpty(password))
            GetLmClipboard().SetText(password->View());
        return;
    }
    // Share links of every selected item; they open with the built-in key, so ask first.
    if (m_panes->SelectedItems().empty() || ShowAgainMessage(this, 10, true, true) != 1)
        return;
    QStringList links;
    // The selection is asked again instead of being kept from before the question, since the vault
    // may be locked while the message waits. Items that give no link are left out.
    for (TLmItem* item : m_panes->SelectedItems())
        if (const QString link = BuildShareText(*item, true); !link.isEmpty())
            links << link;
    if (!links.isEmpty())
        GetLmClipboard().SetText(links.join(QStringLiteral("\r\n")));
}

void TFrmLmMain::CopiedFromEdit(const QString& copied)
{
    // The copy is ours to clear on exit and on minimise, without the clearing timer.
    GetLmClipboard().MarkOwnText(copied);
    if (!ReadSettingBool(siMinimizeOnCopy))
        return;
    // Must be saved before showMinimized(), or the minimised state would be remembered as the one
    // to restore.
    m_restoreState = windowState();
    showMinimized();
    // With a tray icon the window is hidden too, which also takes it off the taskbar.
    if (ReadSettingBool(siTrayIcon))
        hide();
}

// Kinds 1, 3, 4 and 5 have forms of their own; the others depend on IsImportableKind. When no form
// results, the null return makes NewItem beep and create nothing.
std::unique_ptr<ILmNewItemForm> TFrmLmMain::MakeNewItemForm(int kind)
{
    std::unique_ptr<TFrmEditBase> form;
    switch (kind) {
    case 1:
        form = std::make_unique<TFrmLoginNew>(this, m_vault.get());
        form->SetConcealPasswords(ReadSettingBool(siConcealPasswords));
        break;
    case 3:
        form = std::make_unique<TFrmNoteEdit>(this, m_vault.get());
        break;
    case 4:
        form = std::make_unique<TFrmIdentityEdit>(this, m_vault.get());
        break;
    case 5:
        form = std::make_unique<TFrmPasswordNew>(this, m_vault.get());
        break;
    default:
        // A new item starts from its kind's template, so that its sections are there to fill.
        if (IsImportableKind(kind))
            form = TFrmWalletItemEdit::CreateNew(this, true, m_vault.get());
        break;
    }
    return form ? std::make_unique<TEditFormAdapter>(std::move(form)) : nullptr;
}

void TFrmLmMain::NewItemFromChooser(std::span<const int> kinds, const QString& caption)
{
    // The format is asked for only while the vault is unlocked, and a null format ends the command
    // without a chooser.
    TCloudKeychainFormat* format = m_vault->IsLocked() ? nullptr : m_vault->GetFormat();
    if (!format)
        return;
    TResourceTemplates templates;
    // Kinds that the vault's format does not support, or that have no template, are not offered.
    for (const int kind : SupportedKinds(kinds, *format))
        if (std::unique_ptr<TLmResourceTemplate> made =
                CreateResourceTemplate(format->IsCloudKeychain(), kind))
            templates.Add(std::move(made));
    int kind = 0;
    QString title;
    {
        // The block destroys the chooser before NewItem opens the next form. Kind and title are
        // copied out first, and the template list is declared outside because the chooser is given
        // a pointer to it.
        TFrmWalletItemAdd chooser(this, caption, &templates);
        if (chooser.ShowModal(TLoopSite::MainNewItemChooser) != mrOk || !chooser.GetSelectedTemplate())
            return;
        kind = chooser.GetSelectedTemplate()->Kind();
        title = chooser.GetSelectedTemplate()->GetCaption();
    }
    NewItem(kind, title);
}

void TFrmLmMain::NewItem(int kind, const QString& title)
{
    if (m_vault->IsLocked() || !m_panes)
        return;
    // Only kind 1 shows this message, and any answer but 1 stops before something has been
    // created.
    if (kind == 1 && ShowAgainMessage(this, 1, true, false) != 1)
        return;
    // The form is made before the factory, so a kind without one ends with a beep and no half-made
    // item to remove.
    std::unique_ptr<ILmNewItemForm> form = MakeNewItemForm(kind);
    if (!form) {
        QApplication::beep();
        return;
    }
    // Indexed by kind, with null where there is no title. Without a given title, kind 3 becomes
    // "New Secure Note", while kind 2, or one outside 1 to 6, becomes "New Item"; the range is
    // tested before the array is read.
    const char* titles[] = {nullptr,        "New Login",           nullptr, "New Secure Note", "New Identity",
                            "New Password", "New Software License"};
    const QString name = !title.isEmpty()                         ? title
                         : kind >= 1 && kind <= 6 && titles[kind] ? Translate(titles[kind])
                                                                  : Translate("New Item");
    TLmCustomCategory* current = m_panes->CurrentCategory();
    auto* folder = dynamic_cast<TLmUserFolder*>(current);
    const QByteArray folderUuid = folder ? folder->Uuid() : QByteArray();
    // Another reader of the vault meets the new item whole after OK, or not at all.
    const std::unique_ptr<TKeychainBatch> batch = BeginNewItemBatch(*m_vault->GetFormat());
    // Declared after the batch and therefore destroyed before it, so on an early return the
    // factory still ends inside the open batch.
    std::unique_ptr<TLmItemFactory> factory =
        kind == 1 ? std::make_unique<TLmLoginFactory>(m_vault.get(), folderUuid, u"", name)
                  : std::make_unique<TLmItemFactory>(m_vault.get(), folderUuid, u"", name, kind);
    if (!factory->Item())
        return;
    const QByteArray uuid = factory->Uuid();
    // A lock or another vault opened while the form waits takes the new item back out of this
    // vault's folder before the vault goes: the form's Cancel would reach the next vault, and the
    // batch would end in a format that is gone.
    m_cancelNewItem = [made = factory.get(), open = batch.get()] {
        // The item is taken back first, while the batch is still open, and the batch is cancelled
        // after it.
        made->Cancel();
        if (open)
            open->Cancel();
    };
    const bool saved = RunNewItemForm(*factory, factory->Item(), *form);
    // Cleared as soon as the form is done, saved or not: the function holds raw pointers to locals
    // of this method, and a later lock would call into destroyed objects.
    m_cancelNewItem = nullptr;
    if (!saved)
        return;
    // There may be no batch, and then there is nothing to commit. A failed commit ends here,
    // before the search text or the list is touched.
    if (batch && !batch->Commit()) {
        ShowError(TranslateFormat("%s could not be written.", {m_vault->Path()}));
        return;
    }
    // In a folder the kind's category is only recounted; otherwise it is the one shown.
    TLmCustomSystemCategory* ofKind = m_categories->CategoryOfKind(kind);
    if (folder && ofKind)
        ofKind->Count(false);
    TLmCustomCategory* show = folder ? current : ofKind;
    // clear() emits textChanged at once, so the flag has to be down just for this call; the reload
    // below shows the list anyway. The old search text goes because it could hide the new item.
    m_searchOnChange = false;
    edtFind->clear();
    m_searchOnChange = true;
    m_panes->ReloadCategory(show, uuid, 2, false);
    lbCategories->viewport()->update();
}

void TFrmLmMain::NewFolder()
{
    if (m_vault->IsLocked() || !m_panes)
        return;
    // Under a user folder the new one becomes its child; with any other category the parent uuid
    // is empty.
    auto* parent = dynamic_cast<TLmUserFolder*>(m_panes->CurrentCategory());
    TLmFolderFactory factory(m_vault.get(), parent ? parent->Uuid() : QByteArray(), Translate("New Folder"),
                             m_categories.get());
    if (!factory.Commit()) {
        QApplication::beep();
        return;
    }
    m_panes->RebuildFolderTree(factory.Uuid());
    // Tested again after the rebuild, so that no rename editor is opened on a locked vault.
    if (m_vault->IsLocked())
        return;
    // The editor opens on the tree's current node, so this relies on RebuildFolderTree making the
    // folder it was given current.
    if (const QModelIndex node = tvFolders->currentIndex(); node.isValid())
        tvFolders->edit(node);
}

} // namespace lm
