// The pairing-code window: the user compares the six characters with those the browser shows
// and authorises the extension, or cancels.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

class QLabel;

namespace lm {

class TFrmAuthRegister : public QDialog
{
    Q_OBJECT

  public:
    TFrmAuthRegister(const QString& browserName, const QString& code, QWidget* parent = nullptr);

    // Centres the window over the browser's window; over the screen when that is empty.
    void CenterOn(const QRect& browserWindow);

  protected:
    bool event(QEvent* e) override;
};

// A character in a rounded box.
class TCodeBox : public QWidget
{
    Q_OBJECT

  public:
    TCodeBox(QChar character, QWidget* parent = nullptr);
    QChar Character() const { return m_character; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QChar m_character;
};

} // namespace lm
