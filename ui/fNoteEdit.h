// The secure note editor: title, text, tags and optional sections of custom fields. Without
// sections the text grows with the form; with them only the layout sets its height.
#pragma once

#include "ui/fEditBase.h"

class QPushButton;

namespace lm {

class TTagEditor;
class TTntMemo;

// A text's trailing blanks and line breaks removed.
QString TrimRight(const QString& text);

class TFrmNoteEdit : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmNoteEdit(QWidget* owner, TKeychain* keychain);

    int ItemClass() const override;
    void LoadItem(TLmItem* item) override;
    int SectionsTop() override;
    int ClientHeightFor(int y) override;
    void SectionsLaidOut() override;
    void SaveItem() override;

    // The resize rule: the size the form may take when asked to go from `from` to `to`.
    QSize AllowedSize(QSize from, QSize to);

    TTntMemo* edtNote = nullptr;
    QLabel* lblTags = nullptr;
    QWidget* pnlTagEdit = nullptr;
    TTagEditor* TagEditor = nullptr;
    QPushButton* btnAddSection = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // true: text, tags and panel follow the bottom edge; false: they stay where they are.
    void AnchorToBottom(bool on);
    void PlaceControls();

    bool m_anchoredToBottom = true;
    int m_noteGap = 0;
    int m_panelGap = 0;
    bool m_placing = false;
};

} // namespace lm
