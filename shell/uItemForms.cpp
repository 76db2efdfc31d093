/*
 * Picks the frame or editor that takes an item, builds it on first need and hands the same one out
 * again until Release. The class tables are fixed at construction, and a slot list beside each
 * table holds the built form at the same index as its class. Separately, EditorValuesDigest hashes
 * what an editor's controls hold plus some changes it keeps outside them, so that digests from two
 * moments can be compared. The hashing helpers above it pass each value through AddWiped.
 */
#include "shell/uItemForms.h"

#include "ui/fEditBase.h"
#include "ui/fIdentityEdit.h"
#include "ui/fLoginDetail.h"
#include "ui/fLoginEdit.h"
#include "ui/fNoteDetail.h"
#include "ui/fNoteEdit.h"
#include "ui/fPasswordDetail.h"
#include "ui/fPasswordEdit.h"
#include "ui/fWalletItemDetail.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uControlBuilder.h"
#include "ui/uTagEditor.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>
#include <utility>

namespace lm {

namespace {

// Editors that cover several kinds say themselves which items they take.
template <typename Form> TEditFormClass EditFormByRule()
{
    // The form must offer a static CanEdit(item), since the lambda captures nothing, and a
    // constructor taking the owner and the keychain.
    return {[](TLmItem* item) { return Form::CanEdit(item); },
            [](QWidget* owner, TKeychain* keychain) { return new Form(owner, keychain); }};
}

// Adds a value the user may have typed; the copy is wiped, as it may be a password.
void AddWiped(QCryptographicHash& hash, QString text)
{
    // The raw UTF-16 units go in, two bytes for each QChar, so no second, encoded copy of the text
    // is made.
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(text.constData()), text.size() * 2));
    // The separator keeps neighbouring values apart: without it "ab" then "c" would hash like "a"
    // then "bc".
    hash.addData(QByteArrayView("\xff\xfe", 2));
    text.fill(QChar(0));
}

// Hashes a model depth first, starting each level with its size, such as "3x2", so that added or
// removed rows count even when their cells are blank.
void AddModel(QCryptographicHash& hash, const QAbstractItemModel& model, const QModelIndex& parent)
{
    const int rows = model.rowCount(parent);
    const int columns = model.columnCount(parent);
    AddWiped(hash, QString::number(rows) + u'x' + QString::number(columns));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const QModelIndex at = model.index(row, column, parent);
            AddWiped(hash, at.data(Qt::DisplayRole).toString());
            AddWiped(hash, at.data(Qt::CheckStateRole).toString());
            // By Qt convention children hang off column 0, so only that column is followed down.
            if (column == 0 && model.hasChildren(at))
                AddModel(hash, model, at);
        }
}

// The class name goes in first, then the value from the first cast that fits. A control that fits
// none, such as a plain container or a button that can't be checked, adds its class name alone.
void AddControl(QCryptographicHash& hash, const QWidget& control)
{
    AddWiped(hash, QString::fromLatin1(control.metaObject()->className()));
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control))
        AddWiped(hash, edit->text());
    else if (const auto* memo = qobject_cast<const QPlainTextEdit*>(&control))
        AddWiped(hash, memo->toPlainText());
    else if (const auto* text = qobject_cast<const QTextEdit*>(&control))
        AddWiped(hash, text->toPlainText());
    else if (const auto* combo = qobject_cast<const QComboBox*>(&control))
        AddWiped(hash, QString::number(combo->currentIndex()) + u':' + combo->currentText());
    else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&control))
        AddWiped(hash, spin->text());
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&control);
             button && button->isCheckable())
        AddWiped(hash, button->isChecked() ? QStringLiteral("on") : QStringLiteral("off"));
    else if (const auto* box = qobject_cast<const QGroupBox*>(&control))
        AddWiped(hash, box->title());
    else if (const auto* label = qobject_cast<const TLmCtrlLabel*>(&control))
        AddWiped(hash, label->text());
    else if (const auto* tags = qobject_cast<const TTagEditor*>(&control))
        AddWiped(hash, tags->Tags().join(u'\n'));
    else if (const auto* view = qobject_cast<const QAbstractItemView*>(&control); view && view->model())
        AddModel(hash, *view->model(), view->rootIndex());
}

} // namespace

QByteArray EditorValuesDigest(TFrmEditBase& form)
{
    // One digest a control, taken in sorted order: raising a control reorders the children.
    QList<QByteArray> each;
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        QCryptographicHash one(QCryptographicHash::Sha256);
        AddControl(one, *control);
        each << one.result();
    }
    // Each digest is 32 bytes, so the sorted list can be joined without separators and still be
    // read only one way.
    std::sort(each.begin(), each.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& digest : each)
        hash.addData(digest);
    // A login's web-form fields are edited in the item itself, the list showing them masked.
    if (auto* login = qobject_cast<TFrmLoginEdit*>(&form); login && login->Login()) {
        // An editor that has no login set skips this part; otherwise the fields are taken in item
        // order, so moving one changes the digest.
        const webform::TLmFields& fields = login->Login()->GetFields();
        for (int index = 0; index < fields.Count(); ++index) {
            const webform::TLmField& field = *fields.GetField(index);
            AddWiped(hash, field.GetIdOrName());
            AddWiped(hash, field.Value()->View().toString());
            AddWiped(hash, QString::number(int(field.FieldType())) + u'/' +
                               QString::number(int(field.Designation())));
        }
        AddWiped(hash, QString::number(login->PendingHistory().Count()));
    }
    AddWiped(hash,
             QString::number(form.PendingSectionEdits().size()) + u'/' + QString::number(form.IconChange()));
    return hash.result();
}

std::vector<TDetailFrameClass> ItemDetailFrameClasses()
{
    // Login detail first, then the note, then password detail and the wallet item detail last.
    return {DetailFrameClassOf<TFrmLoginDetail>(), DetailFrameClassOf<TFrmNoteDetail>(),
            DetailFrameClassOf<TFrmPasswordDetail>(), DetailFrameClassOf<TFrmWalletItemDetail>()};
}

// Logins and notes are matched by a dynamic_cast to one item class, the other three by the form's
// own CanEdit. EditFormFor stops at the first match, so the order decides for an item that two
// entries would take.
std::vector<TEditFormClass> ItemEditFormClasses()
{
    // Login editor first, then the note, identity and password editors, the wallet item editor last.
    return {EditFormClassOf<TFrmLoginEdit, TLmLogin>(), EditFormClassOf<TFrmNoteEdit, TLmNote>(),
            EditFormByRule<TFrmIdentityEdit>(), EditFormByRule<TFrmPasswordEdit>(),
            EditFormByRule<TFrmWalletItemEdit>()};
}

// The slot lists are sized from the members, as the parameters have been moved from by then. This
// relies on the header declaring the class tables before the slot lists.
TLmItemForms::TLmItemForms(std::vector<TDetailFrameClass> frames, std::vector<TEditFormClass> editors)
    : m_frameClasses(std::move(frames)), m_editorClasses(std::move(editors)), m_frames(m_frameClasses.size()),
      m_editors(m_editorClasses.size())
{
}

TLmItemForms::~TLmItemForms()
{
    Release();
}

TFrmDetailBase* TLmItemForms::DetailFrameFor(TLmItem* item, QScrollArea& pane,
                                             const std::function<void(TFrmDetailBase&)>& made)
{
    if (!item)
        return nullptr;
    const TDetailFrameClass* frameClass = FindDetailFrameClass(m_frameClasses, item);
    if (!frameClass)
        return nullptr;
    // The class found points into m_frameClasses, so its distance from the start is the slot: the
    // third class gives slot 2.
    QPointer<TFrmDetailBase>& frame = m_frames[std::size_t(frameClass - m_frameClasses.data())];
    // A QPointer turns null when its frame is destroyed elsewhere, for instance along with the
    // pane's content, and the frame is then built again.
    if (!frame) {
        if (!pane.widget()) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("sbItemContent"));
            pane.setWidget(content);
        }
        // The content widget becomes the frame's parent, so it must exist before this call.
        frame = frameClass->Create(pane.widget());
        frame->resize(pane.viewport()->width(), frame->height());
        if (made)
            made(*frame);
    }
    return frame;
}

// The owner and keychain matter only when the editor is built; later calls for the same class
// return the existing editor whatever they pass.
TFrmEditBase* TLmItemForms::EditFormFor(TLmItem* item, QWidget* owner, TKeychain* keychain)
{
    if (!item)
        return nullptr;
    for (std::size_t i = 0; i < m_editorClasses.size(); ++i) {
        if (!m_editorClasses[i].Takes(item))
            continue;
        if (!m_editors[i])
            m_editors[i] = m_editorClasses[i].Create(owner, keychain);
        return m_editors[i];
    }
    return nullptr;
}

// Each slot is emptied before its form goes to ReleaseForm, so code run from there finds null and
// not a form on its way out. The class tables stay, so forms can be built again afterwards.
void TLmItemForms::Release()
{
    // A frame's button or an editor may be running a loop on the stack below us.
    for (QPointer<TFrmDetailBase>& frame : m_frames)
        ReleaseForm(std::exchange(frame, nullptr));
    for (QPointer<TFrmEditBase>& editor : m_editors)
        ReleaseForm(std::exchange(editor, nullptr));
}

} // namespace lm
