// The generated-password editor: where the password is used, the password itself (concealed
// as the settings ask, with reveal and copy), notes and tags.
#pragma once

#include "ui/fEditBase.h"

class QLabel;

namespace lm {

class TTagEditor;
class TTntMemo;

// The URL list with its first line replaced by `location`, or `location` alone when the list
// is empty; the other lines stay in order.
QString ReplaceFirstURL(const QString& urls, const QString& location);

class TFrmPasswordEdit : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmPasswordEdit(QWidget* owner, TKeychain* keychain);

    int ItemClass() const override;
    static bool CanEdit(TLmItem* item);
    void LoadItem(TLmItem* item) override;
    void SaveItem() override;

    QLabel* lblLocation = nullptr;
    TTntEdit* edtLocation = nullptr;
    QLabel* lblPassword = nullptr;
    TTntEdit* edtPassword = nullptr;
    TSpeedButton* btnReveal = nullptr;
    QPushButton* btnCopy = nullptr;
    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblTags = nullptr;
    QWidget* pnlTagEdit = nullptr;
    TTagEditor* TagEditor = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void UpdateRevealButton();
};

} // namespace lm
