// A wallet or account item in the main window's detail pane: the fields of its disclosed
// template sections, notes, attachments, and when it was created and last changed. It also
// shows identities and the secure notes that carry sections of their own.
#pragma once

#include "ui/fDetailBase.h"

#include <QLocale>
#include <QTimeZone>

class QLabel;

namespace lm {

class TLmCustomWalletItem;
class TTntMemo;

class TFrmWalletItemDetail : public TFrmDetailBase
{
    Q_OBJECT
  public:
    explicit TFrmWalletItemDetail(QWidget* owner = nullptr);

    static int ItemClass();
    static bool CanShow(TLmItem* item);
    void ClearControls() override;
    void ShowItem(TLmItem* item) override;
    void ForgetItem() override { m_item = nullptr; }

    // The labels' locale and time zone; the system's unless set.
    QLocale TimeLocale;
    QTimeZone TimeZone = QTimeZone::systemTimeZone();

    TLmCustomWalletItem* WalletItem() const { return m_item; }
    // The controls made for the item's fields, in creation order.
    const QList<QWidget*>& FieldControls() const { return m_fieldControls; }

    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblAttachments = nullptr;
    TTntListView* lvAttachments = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;

  private:
    // Moves the notes and attachments (and their captions) to the value column at `left`.
    void PlaceValueColumn(int left);

    TLmCustomWalletItem* m_item = nullptr;
    QList<QWidget*> m_fieldControls;
};

} // namespace lm
