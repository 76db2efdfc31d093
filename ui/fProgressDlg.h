// The small stay-on-top window of a long operation on the main thread: a message, an
// optional second line (often a web address) and an optional Cancel that never closes it.
#pragma once

#include "ui/uForm.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace lm {

// Accelerator ampersands taken out: a single "&" is dropped, "&&" gives "&".
QString StripAccelerators(const QString& text);

class TFrmProgressDlg : public TLmForm
{
    Q_OBJECT
  public:
    TFrmProgressDlg(QWidget* owner, const std::optional<QString>& secondLine, const QString& message);
    ~TFrmProgressDlg() override;

    void SetMessage(const QString& message);
    // Made on first use; the window grows once. A web address is shortened to the label.
    void SetProgressSecondLine(const std::optional<QString>& text);
    void AddCancelButton(bool add);
    // One level of the busy cursor that this window ends when it goes.
    void BeginBusy();

    QLabel* lblMsg1;
    // Null until a second line is set.
    QLabel* SecondLine() const { return m_secondLine; }
    // Creation order among progress windows; the newest has the highest.
    quint64 Serial() const { return m_serial; }

    bool Cancelled = false;
    std::function<void(TFrmProgressDlg* sender)> OnCancel;

  protected:
    QString ScreenReaderText() const override;

  private:
    void CancelPressed();
    void SetClientHeight(int height);

    QLabel* m_secondLine = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_busy = false;
    quint64 m_serial;
};

// Shown at once, before the caller's step begins, over the owner, the main form or the
// screen's centre. Without Cancel the busy cursor shows while the window exists.
std::unique_ptr<TFrmProgressDlg> ShowProgressDlg(QWidget* owner, const QString& message, bool withCancel);
std::unique_ptr<TFrmProgressDlg> ShowProgressDlgEx(QWidget* owner, const QString& message,
                                                   const std::optional<QString>& secondLine, bool withCancel);
// The newest progress window among the top-level windows, or null.
TFrmProgressDlg* FindProgressDlg();
// False for a null window; an absent second line keeps the current one.
bool SetProgressMessage(TFrmProgressDlg* window, const QString& message);
bool SetProgressText(TFrmProgressDlg* window, const QString& message,
                     const std::optional<QString>& secondLine);

} // namespace lm
