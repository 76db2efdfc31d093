// The modal base of every item editor: the title, OK and Cancel, the item picture, and the
// item's template sections laid out as boxes of editable fields with buttons to add, delete
// and reorder fields; the changes to the template are replayed into the item on save.
#pragma once

#include "foundation/uSecureString.h"
#include "ui/uFieldModel.h"
#include "ui/uForm.h"
#include "ui/uSpeedButton.h"

#include <QGroupBox>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;

namespace lm {

class TKeychain;
class TLmCtrlLabel;
class TLmCustomTemplate;
class TLmItem;
class TTagEditor;
class TTntEdit;

// What RebuildSections is told was just removed.
constexpr int RemovedNothing = -1;
constexpr int RemovedSection(int section)
{
    return int(0xFFFF0000u | unsigned(section & 0xFFFF));
}
// The address a typed value keeps once `origin` is gone from the template; -1 when it
// belonged to the removed field.
int RemapAddress(int address, int origin);
// Whether the field at `index` of `count` fields can move one place up or down.
bool CanMoveField(int index, int count, bool up);

// One structural change since loading, replayed into the item on save.
enum class TSectionEditOp { DeleteField = 0, DeleteSection = 1, ReorderSection = 2 };
struct TPendingSectionEdit
{
    TSectionEditOp Operation;
    QByteArray Section;
    QByteArray Field; // DeleteField only
    bool operator==(const TPendingSectionEdit&) const = default;
};
using TPendingSectionEdits = std::vector<TPendingSectionEdit>;

// The values typed into the section controls, kept wiped while the boxes are built again.
class TSectionSnapshot
{
  public:
    void Add(int address, const QString& text);
    bool Contains(int address) const { return m_values.count(address) != 0; }
    QString Value(int address) const;
    int Count() const { return int(m_values.size()); }
    // A values list for the field builder; WipeValues clears it again.
    TFieldValues Values() const;
    static void WipeValues(TFieldValues& values);

  private:
    std::map<int, ISecureStringW> m_values;
};

class TFrmEditBase;

// The buttons of a section box; the box's tag is the section index.
class TSectionButton : public TSpeedButton
{
    Q_OBJECT
  public:
    TSectionButton(QGroupBox* box, TFrmEditBase* form);
    int SectionIndex() const;

  protected:
    TLmCustomSection* Section() const;
    TFrmEditBase* m_form;
};

class TAddButton : public TSectionButton
{
    Q_OBJECT
  public:
    TAddButton(QGroupBox* box, TFrmEditBase* form);
    // The kinds the menu offers, in menu order.
    static const std::vector<std::pair<const char*, int>>& Kinds();
    QMenu* Menu();
    // Adds a field of the kind, asking for its title except for one-time passwords.
    void AddField(int kind);

  private:
    QMenu* m_menu = nullptr;
};

class TDeleteButton : public TSectionButton
{
    Q_OBJECT
  public:
    TDeleteButton(QGroupBox* box, TFrmEditBase* form);
    // The menu of unguarded fields, built at each click.
    QMenu* Menu();
    void DeleteField(int field);

  private:
    void Clicked();
    QMenu* m_menu = nullptr;
};

class TReorderButton : public TSectionButton
{
    Q_OBJECT
  public:
    TReorderButton(QGroupBox* box, TFrmEditBase* form, bool up);
    bool Up() const { return m_up; }
    bool CanMove() const;

  private:
    void Clicked();
    bool m_up;
};

class TUpButton : public TReorderButton
{
    Q_OBJECT
  public:
    TUpButton(QGroupBox* box, TFrmEditBase* form) : TReorderButton(box, form, true) {}
};

class TDownButton : public TReorderButton
{
    Q_OBJECT
  public:
    TDownButton(QGroupBox* box, TFrmEditBase* form) : TReorderButton(box, form, false) {}
};

// The questions the editor asks, so that tests can answer them.
class IEditorPrompts
{
  public:
    virtual ~IEditorPrompts() = default;
    // False when cancelled.
    virtual bool InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                            QString& value) = 0;
    virtual QStringList OpenFiles(QWidget* owner, const QString& title, const QString& folder,
                                  const QString& filter) = 0;
    virtual void Beep() = 0;
    // A message box with only OK.
    virtual void Warn(QWidget* owner, const QString& text);
};
IEditorPrompts& EditorPrompts();
// nullptr puts the dialogs back.
void SetEditorPrompts(std::unique_ptr<IEditorPrompts> prompts);

class TFrmEditBase : public TLmForm
{
    Q_OBJECT
  public:
    TFrmEditBase(QWidget* owner, TKeychain* keychain);
    ~TFrmEditBase() override;

    virtual void UpdateOkButton();
    virtual void LoadItem(TLmItem* item);
    virtual void ShowIcon(bool refresh);
    virtual int SectionsTop() { return 0; }
    virtual int ClientHeightFor(int bottom);
    virtual void SectionsLaidOut() {}
    // Built on first use for template items; nullptr for others.
    virtual TLmCustomTemplate* Template();
    // The kind of the items the editor handles; 0 in the base.
    virtual int ItemClass() const { return 0; }
    virtual void SaveItem();

    TLmItem* Item() const { return m_item; }
    TKeychain* Keychain() const { return m_keychain; }
    TLmCustomSections* TemplateSections();
    bool ConcealPasswords() const { return m_concealPasswords; }
    void SetConcealPasswords(bool value);
    void ReleaseTemplate();
    TPendingSectionEdits& PendingSectionEdits() { return m_pendingEdits; }
    const QList<QWidget*>& ValueControls() const { return m_valueControls; }
    int IconChange() const { return m_iconChange; }

    void RebuildSections(int origin);
    QWidget* FindValueControl(int section, int field) const;
    void FitOnScreen(bool fromLast, QGroupBox* keepBox);
    // The left edge of the section boxes' values.
    int LabelColumn() const;
    void AddSection();
    bool AddOneTimePasswordSection();
    void RenameField(TLmCtrlLabel* label, int section, int field);
    void AddAttachments();
    bool ChooseIcon();
    void ApplySectionEdits();
    TTagEditor* CreateTagEditor(QWidget* panel);
    // Rebuilds, focuses the field and fits the form, from the event loop.
    void PostRebuild(int section, int field);
    // Rebuilds, from the event loop, after the field or section `origin` left the template.
    void SectionDeleted(int origin);
    // The section boxes, in layout order.
    QList<QGroupBox*> SectionBoxes() const;
    // The work area the form must fit; its monitor's.
    virtual QRect MonitorWorkArea() const;
    int RequestedHeight() const { return m_requestedHeight; }
    // The tallest client area that the available part of the form's screen holds; 0 when
    // there is no screen.
    int MaxClientHeight() const;
    // How much of the sections lies below the panel's visible part.
    int SectionsOverflow() const;
    // Sizes the form for its sections within its screen: the panel shows what fits and scrolls
    // the rest.
    void FitSections();

    QLabel* imgCropped = nullptr;
    QLabel* lblTitle = nullptr;
    TTntEdit* edtTitle = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    // The section boxes lie in pnlSections, which sbSections scrolls; the editors say where
    // it starts (SectionsTop) and what follows it (ClientHeightFor).
    QScrollArea* sbSections = nullptr;
    QWidget* pnlSections = nullptr;

  protected:
    // The tab order of the form's controls from top to bottom, then OK and Cancel.
    void OrderTabStops();
    // The stops from top to bottom, OK and Cancel not among them; an editor may move some.
    virtual void ArrangeTabStops(QList<QWidget*>&) {}
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // OK over a date that saving would drop says so and keeps the form open at that date.
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Rebuild(int section, int field);
    void FocusChanged(QWidget* now);
    void UpdateReorderButtons();
    TSectionSnapshot Snapshot(int origin) const;
    void LayOutSection(int index, int& y, const TSectionSnapshot& snapshot, const QList<int>& collapsed);
    void PostFitSections();
    void PlaceSectionsPanel();
    void KeepOnScreen();

    TLmItem* m_item = nullptr;
    TKeychain* m_keychain;
    QList<QWidget*> m_valueControls;
    TPendingSectionEdits m_pendingEdits;
    int m_iconChange = 0;
    bool m_concealPasswords = true;
    std::unique_ptr<TLmCustomTemplate> m_cachedTemplate;
    int m_requestedHeight = 0;
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_screenConnection;
    bool m_fitting = false;
    bool m_fitPosted = false;
    // The focused control the panel keeps in view once the form fits again.
    QPointer<QWidget> m_keepInView;
};

} // namespace lm
