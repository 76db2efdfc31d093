// The secure note in the main window's detail pane: its text, attachments, and when it was
// created and last changed. Notes with sections of their own go to the wallet item frame.
#pragma once

#include "ui/fDetailBase.h"

#include <QLocale>
#include <QTimeZone>

class QLabel;

namespace lm {

class TLmNote;
class TTntMemo;
class TTntListView;

// Unix seconds as local date and time in the locale's default format.
QString FormatItemTime(qint64 unixSeconds, const QLocale& locale = QLocale(),
                       const QTimeZone& zone = QTimeZone::systemTimeZone());

class TFrmNoteDetail : public TFrmDetailBase
{
    Q_OBJECT
  public:
    explicit TFrmNoteDetail(QWidget* owner = nullptr);

    static int ItemClass();
    static bool CanShow(TLmItem* item);
    void ShowItem(TLmItem* item) override;
    void ForgetItem() override { m_note = nullptr; }

    // The labels' locale and time zone; the system's unless set.
    QLocale TimeLocale;
    QTimeZone TimeZone = QTimeZone::systemTimeZone();

    TLmNote* Note() const { return m_note; }
    TTntMemo* edtNote = nullptr;
    TTntListView* lvAttachments = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;

  private:
    TLmNote* m_note = nullptr;
};

} // namespace lm
