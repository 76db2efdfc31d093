// The base of every window of the main program and the agent: translation on creation with
// label fitting, the background gradient and bottom band, centring on a window or monitor,
// the screen reader's text and closing on deactivation.
#pragma once

#include "platform/vcl/VclForm.h"
#include "platform/vcl/VclTranslate.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QString>

class QLabel;
class QScreen;

namespace lm {

// Labels are auto-sized unless made otherwise: an auto-sized label is never shortened.
void SetLabelAutoSize(QLabel* label, bool autoSize);
bool IsLabelAutoSize(const QLabel* label);

class TLmForm : public TVclForm, private QAccessible::ActivationObserver
{
    Q_OBJECT
  public:
    explicit TLmForm(QWidget* owner = nullptr, Qt::WindowFlags flags = {});
    ~TLmForm() override;

    // Read at every paint.
    bool Gradient() const { return m_gradient; }
    void SetGradient(bool on);
    bool BottomBand() const { return m_bottomBand; }
    void SetBottomBand(bool on);
    bool CloseOnDeactivate = false;

    QString ReaderText() const { return m_readerText; }
    void SetReaderText(const QString& text);
    bool HasReaderText() const { return !m_readerText.isEmpty(); }
    void AddReaderText(const QString& sentence);

    // Shortens right-aligned labels of fixed size that no longer fit; call again after
    // changing label texts in code.
    virtual void FitLabels();

    // The designed length n (pixels at 96 DPI) at the screen's logical DPI.
    int Scale(int pixels) const;
    static int BottomBandHeight();
    // The virtual desktop with more than one monitor, else the primary work area.
    static QRect GetWorkArea();
    static bool ScreenReaderActive();

    // Null centres on the primary monitor.
    void CenterOnWindow(const QWidget* window);
    void CenterOnMonitor(const QScreen* monitor);

    // Translations added only for this form.
    TTranslationIgnores& TranslationIgnores() { return m_ignores; }

  protected:
    // The dialogs' designed font, 11 pixels at 96 DPI.
    void UseDialogFont();
    // The application's 32-pixel icon as the label "imgIcon", placed at 96-DPI (left, top).
    QLabel* AddAppIcon(int left, int top);
    // The dialogs' "btnOK" (default, mrOk) and "btnCancel" (mrCancel, also Escape).
    void AddOkCancelButtons(QPushButton*& ok, QPushButton*& cancel);

    // Ends the designed form's construction: translates the form and fits its labels unless
    // the language is English. Each form calls it once its controls are built.
    void FormCreated();

    // What a screen reader hears as the window's name and description.
    virtual QString ScreenReaderText() const { return m_readerText; }
    // Gives the current reader text to assistive technology while it is active.
    void UpdateReaderText();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void accessibilityActiveChanged(bool active) override;
    void FitLabelsBelow(QWidget* parent);
    void PlaceCentred(const QRect& area);

    bool m_gradient = true;
    bool m_bottomBand = false;
    QString m_readerText;
    TTranslationIgnores m_ignores;
};

} // namespace lm
