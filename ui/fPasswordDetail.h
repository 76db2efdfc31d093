// A generated password in the main window's detail pane: the password behind its mask with
// copy and reveal, where it is used, notes, attachments and when it was generated.
#pragma once

#include "ui/fDetailBase.h"

#include <QLocale>
#include <QTimeZone>

class QLabel;

namespace lm {

class TLabel;
class TLmPassword;
class TTntEdit;
class TTntMemo;

class TFrmPasswordDetail : public TFrmDetailBase
{
    Q_OBJECT
  public:
    explicit TFrmPasswordDetail(QWidget* owner = nullptr);

    static int ItemClass();
    static bool CanShow(TLmItem* item);
    void ShowItem(TLmItem* item) override;
    void ForgetItem() override { m_password = nullptr; }

    // The labels' locale and time zone; the system's unless set.
    QLocale TimeLocale;
    QTimeZone TimeZone = QTimeZone::systemTimeZone();

    TLmPassword* Password() const { return m_password; }
    QLabel* lblPassword = nullptr;
    TTntEdit* edtPassword = nullptr;
    TSpeedButton* btnCopy = nullptr;
    TSpeedButton* btnReveal = nullptr;
    QLabel* lblLocationName = nullptr;
    TLabel* lblLocationValue = nullptr;
    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblAttachments = nullptr;
    TTntListView* lvAttachments = nullptr;
    QLabel* lblGeneratedName = nullptr;
    QLabel* lblGeneratedValue = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    TLmPassword* m_password = nullptr;
};

} // namespace lm
