// The detail frames and editors of the items the main window shows: the tables that say which
// class takes an item, tried in order, and one instance of each made on first need and kept
// until the vault locks.
#pragma once

#include "ui/fDetailBase.h"

#include <QByteArray>
#include <QPointer>

#include <functional>
#include <vector>

class QScrollArea;

namespace lm {

class TFrmEditBase;
class TKeychain;
class TLmItem;

// An editor class: whether an item belongs to its item class, and its virtual constructor.
struct TEditFormClass
{
    std::function<bool(TLmItem* item)> Takes;
    std::function<TFrmEditBase*(QWidget* owner, TKeychain* keychain)> Create;
};
template <typename Form, typename Item> TEditFormClass EditFormClassOf()
{
    return {[](TLmItem* item) { return dynamic_cast<Item*>(item) != nullptr; },
            [](QWidget* owner, TKeychain* keychain) { return new Form(owner, keychain); }};
}

// The frames in the order they are tried (login, note, password, wallet item), and the editors
// (login, note, identity, password, wallet item); a class appears once its form is built.
std::vector<TDetailFrameClass> ItemDetailFrameClasses();
std::vector<TEditFormClass> ItemEditFormClasses();

// A digest of what an editor shows (every value, list, box and field name, the section edits
// and icon change it keeps): equal digests mean the user changed nothing in between.
QByteArray EditorValuesDigest(TFrmEditBase& form);

class TLmItemForms
{
  public:
    TLmItemForms(std::vector<TDetailFrameClass> frames, std::vector<TEditFormClass> editors);
    ~TLmItemForms();
    TLmItemForms(const TLmItemForms&) = delete;
    TLmItemForms& operator=(const TLmItemForms&) = delete;

    // The frame of the first class that can show the item, made on first need inside the
    // pane's content at its width (`made` sets it up then); nullptr for none.
    TFrmDetailBase* DetailFrameFor(TLmItem* item, QScrollArea& pane,
                                   const std::function<void(TFrmDetailBase&)>& made);
    // The editor of the first class the item belongs to, made on first need; nullptr for none.
    TFrmEditBase* EditFormFor(TLmItem* item, QWidget* owner, TKeychain* keychain);
    // The frames made so far, in table order (null where none is made yet).
    const std::vector<QPointer<TFrmDetailBase>>& Frames() const { return m_frames; }
    // Frees every frame and editor (the vault locked; they point into its items).
    void Release();

  private:
    std::vector<TDetailFrameClass> m_frameClasses;
    std::vector<TEditFormClass> m_editorClasses;
    std::vector<QPointer<TFrmDetailBase>> m_frames;
    std::vector<QPointer<TFrmEditBase>> m_editors;
};

} // namespace lm
