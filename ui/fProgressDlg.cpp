/*
 * Puts up a small fixed-size window while a long operation runs on the main thread, and tells that
 * operation of a press on Cancel. The show functions build the window, paint it before they return
 * and hand ownership to the caller. Since the operation occupies the thread that would paint and
 * take clicks, SetProgressText repaints directly, and a click reaches CancelPressed only when
 * events are processed. The window grows downward from its current height as a second line or a
 * button is added.
 */
#include "ui/fProgressDlg.h"

#include "foundation/VqWeb.h"
#include "foundation/uCursors.h"
#include "foundation/uHTTP.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

quint64 g_nextSerial = 1;

} // namespace

QString StripAccelerators(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // A doubled ampersand is taken as a pair and its second half is skipped: "&&&x" keeps one "&"
    // for the first two, drops the third and ends as "&x". A single one at the very end is dropped
    // too.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'&')
            out += text.at(i);
        else if (i + 1 < text.size() && text.at(i + 1) == u'&')
            out += text.at(++i);
    }
    return out;
}

TFrmProgressDlg::TFrmProgressDlg(QWidget* owner, const std::optional<QString>& secondLine,
                                 const QString& message)
    : TLmForm(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_serial(g_nextSerial++)
{
    setObjectName(QStringLiteral("FrmProgressDlg"));
    setWindowTitle(QStringLiteral("Lockmere"));
    setModal(false);
    QFont font = this->font();
    font.setPixelSize(Scale(11));
    setFont(font);

    lblMsg1 = new QLabel(this);
    lblMsg1->setObjectName(QStringLiteral("lblMsg1"));
    lblMsg1->setTextFormat(Qt::PlainText);
    lblMsg1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetLabelAutoSize(lblMsg1, false);
    lblMsg1->setGeometry(Scale(8), Scale(16), Scale(458), Scale(13));

    setFixedSize(Scale(474), Scale(45));
    FormCreated();
    SetMessage(message);
    // Runs after the base size is set, because a second line enlarges the window from its current
    // height.
    SetProgressSecondLine(secondLine);
}

TFrmProgressDlg::~TFrmProgressDlg()
{
    // Only the level this window began: an outer operation's level stays.
    if (m_busy)
        EndBusyCursor();
}

void TFrmProgressDlg::SetMessage(const QString& message)
{
    lblMsg1->setText(message);
    UpdateReaderText();
}

QString TFrmProgressDlg::ScreenReaderText() const
{
    return lblMsg1->text();
}

void TFrmProgressDlg::SetClientHeight(int height)
{
    // Minimum and maximum size are equal, so a plain resize would be held to the old height.
    setFixedSize(width(), height);
}

void TFrmProgressDlg::SetProgressSecondLine(const std::optional<QString>& text)
{
    // An empty string counts as present and still creates the line.
    if (!text)
        return;
    if (!m_secondLine) {
        m_secondLine = new QLabel(this);
        m_secondLine->setObjectName(QStringLiteral("lblMsg2"));
        m_secondLine->setTextFormat(Qt::PlainText);
        m_secondLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        SetLabelAutoSize(m_secondLine, false);
        // QRect::bottom() is top + height - 1, hence the + 1 below. In the constructor, at a scale
        // of one, the first label covers 16 to 28, so this one starts at 37 and the window grows
        // from 45 to 66, which keeps 16 below the text.
        const QRect above = lblMsg1->geometry();
        m_secondLine->setGeometry(above.left(), above.bottom() + 1 + Scale(8), above.width(), above.height());
        m_secondLine->show();
        SetClientHeight(height() + m_secondLine->height() + Scale(8));
    }
    if (TLmHTTP::IsWebURL(*text))
        m_secondLine->setText(ShortenURLToWidth(StripAccelerators(*text), QFontMetrics(m_secondLine->font()),
                                                m_secondLine->width()));
    else
        m_secondLine->setText(*text);
}

void TFrmProgressDlg::AddCancelButton(bool add)
{
    if (!add || m_cancel)
        return;
    m_cancel = new QPushButton(Translate("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_cancel->resize(Scale(75), Scale(25));
    // Placed at the present bottom edge; the window is then stretched around it. From a height of
    // 45 the button covers 45 to 69 and the new height is 70 + 16 = 86.
    m_cancel->move((width() - m_cancel->width()) / 2, height());
    m_cancel->setDefault(true);
    m_cancel->show();
    SetCancelButton(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TFrmProgressDlg::CancelPressed);
    SetClientHeight(m_cancel->geometry().bottom() + 1 + Scale(16));
}

void TFrmProgressDlg::CancelPressed()
{
    // Set before the callback so that a handler already finds it true.
    Cancelled = true;
    if (OnCancel)
        OnCancel(this);
}

void TFrmProgressDlg::BeginBusy()
{
    // The destructor ends one level, so a repeated call must not begin a second.
    if (m_busy)
        return;
    m_busy = true;
    BeginBusyCursor();
}

std::unique_ptr<TFrmProgressDlg> ShowProgressDlg(QWidget* owner, const QString& message, bool withCancel)
{
    return ShowProgressDlgEx(owner, message, std::nullopt, withCancel);
}

std::unique_ptr<TFrmProgressDlg> ShowProgressDlgEx(QWidget* owner, const QString& message,
                                                   const std::optional<QString>& secondLine, bool withCancel)
{
    // No Qt parent: the caller owns the window, which may outlive its owner's wish to be freed.
    auto window = std::make_unique<TFrmProgressDlg>(nullptr, secondLine, message);
    // The button changes the height, so it comes before the centring.
    window->AddCancelButton(withCancel);
    window->CenterOnWindow(owner ? owner : ApplicationMainForm());
    window->show();
    window->repaint();
    // The operation runs on this thread: let the window reach the screen before it starts.
    ModalProcessEvents(TLoopSite::ProgressPaint, QEventLoop::ExcludeUserInputEvents);
    if (!withCancel)
        window->BeginBusy();
    return window;
}

TFrmProgressDlg* FindProgressDlg()
{
    TFrmProgressDlg* newest = nullptr;
    // Qt promises no order for this list, so the highest serial decides.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TFrmProgressDlg*>(widget);
            window && (!newest || window->Serial() > newest->Serial()))
            newest = window;
    return newest;
}

bool SetProgressMessage(TFrmProgressDlg* window, const QString& message)
{
    return SetProgressText(window, message, std::nullopt);
}

bool SetProgressText(TFrmProgressDlg* window, const QString& message,
                     const std::optional<QString>& secondLine)
{
    if (!window)
        return false;
    window->SetMessage(message);
    window->SetProgressSecondLine(secondLine);
    window->repaint();
    return true;
}

} // namespace lm
