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
#include "vault/uItems.h"

#include <QScrollArea>

#include <utility>

namespace lm {

namespace {

// Editors that cover several kinds say themselves which items they take.
template <typename Form> TEditFormClass EditFormByRule()
{
    return {[](TLmItem* item) { return Form::CanEdit(item); },
            [](QWidget* owner, TKeychain* keychain) { return new Form(owner, keychain); }};
}

} // namespace

std::vector<TDetailFrameClass> ItemDetailFrameClasses()
{
    // Login detail first, then the note, then password detail and the wallet item detail last.
    return {DetailFrameClassOf<TFrmLoginDetail>(), DetailFrameClassOf<TFrmNoteDetail>(),
            DetailFrameClassOf<TFrmPasswordDetail>(), DetailFrameClassOf<TFrmWalletItemDetail>()};
}

std::vector<TEditFormClass> ItemEditFormClasses()
{
    // Login editor first, then the note, identity and password editors, the wallet item editor last.
    return {EditFormClassOf<TFrmLoginEdit, TLmLogin>(), EditFormClassOf<TFrmNoteEdit, TLmNote>(),
            EditFormByRule<TFrmIdentityEdit>(), EditFormByRule<TFrmPasswordEdit>(),
            EditFormByRule<TFrmWalletItemEdit>()};
}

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
    QPointer<TFrmDetailBase>& frame = m_frames[std::size_t(frameClass - m_frameClasses.data())];
    if (!frame) {
        if (!pane.widget()) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("sbItemContent"));
            pane.setWidget(content);
        }
        frame = frameClass->Create(pane.widget());
        frame->resize(pane.viewport()->width(), frame->height());
        if (made)
            made(*frame);
    }
    return frame;
}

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

void TLmItemForms::Release()
{
    // A frame's button or an editor may be running a loop on the stack below us.
    for (QPointer<TFrmDetailBase>& frame : m_frames)
        ReleaseForm(std::exchange(frame, nullptr));
    for (QPointer<TFrmEditBase>& editor : m_editors)
        ReleaseForm(std::exchange(editor, nullptr));
}

} // namespace lm
