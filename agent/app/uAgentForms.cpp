/*
 * Decides where the agent's windows appear, runs the notice that a field was copied, and ends open
 * modal windows. Placement picks a monitor by overlap or distance and leaves the arithmetic to the
 * rectangle functions of the same names. Each form of the notice passes a function that builds its
 * dialog to one shared runner, so they differ only in position and owner.
 */
#include "agent/app/uAgentForms.h"

#include "agent/app/uAgentLookups.h"
#include "agent/app/uAgentWindows.h"
#include "platform/vcl/VclModal.h"
#include "ui/uAgainMessages.h"
#include "ui/uForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <limits>

namespace lm {
namespace {

// One id for the three forms of the notice, so they share one stored answer.
constexpr int CopiedNotice = 7;

// The width is widened before the multiplication, so the product is not computed as an int.
qint64 Area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// The squared gap between the rectangles; 0 when they touch or overlap.
qint64 Distance(const QRect& a, const QRect& b)
{
    // Uses x + width because QRect's right() is one less. For a spanning 0 to 100 and b starting
    // at 130 the gap is 30; level with each other, they give 30 * 30 + 0 = 900.
    const qint64 dx = std::max({0, b.left() - (a.x() + a.width()), a.left() - (b.x() + b.width())});
    const qint64 dy = std::max({0, b.top() - (a.y() + a.height()), a.top() - (b.y() + b.height())});
    return dx * dx + dy * dy;
}

// The work area of the monitor nearest to the form; without monitors, the program's work area.
QRect WorkAreaNear(const QRect& form)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> monitors;
    // Keeps the order of the screens, so the index found is valid in both lists. The whole screen
    // decides which is nearest; the result is its area without taskbars.
    for (const QScreen* screen : screens)
        monitors.append(screen->geometry());
    const int nearest = NearestMonitor(form, monitors);
    return nearest < 0 ? TLmForm::GetWorkArea() : screens.at(nearest)->availableGeometry();
}

using TMakeAgainDlg = std::function<std::unique_ptr<TFrmAgainMessageDlg>()>;

// The dialog is made inside the callback, so an answer already stored costs no window.
int RunCopiedNotice(const TMakeAgainDlg& make, quintptr owner = 0)
{
    return NotifyAgain(TAgainAnswers(), CopiedNotice, [&] {
        const std::unique_ptr<TFrmAgainMessageDlg> dialog = make();
        // Destroyed before the dialog, being declared after it.
        const TForeignOwner browser(*dialog, owner);
        dialog->SetCancelVisible(false);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        TAgainDialogAnswer answer;
        answer.ModalResult = dialog->ShowModal(TLoopSite::AgentCopiedNotice);
        // Read after the loop has ended, while the dialog and its box still exist.
        answer.Ticked = dialog->chkAgain->isChecked();
        return answer;
    });
}

} // namespace

// Looks for the largest overlap first and compares gaps only when nothing overlaps. Overlaps of
// 20000 and 30000 pixels choose the second monitor. On a tie the earlier one stays, as only a
// strictly better value replaces it.
int NearestMonitor(const QRect& form, const QList<QRect>& monitors)
{
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < monitors.size(); ++i)
        if (const qint64 area = Area(form.intersected(monitors.at(i))); area > bestArea) {
            best = i;
            bestArea = area;
        }
    if (best >= 0)
        return best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < monitors.size(); ++i)
        if (const qint64 distance = Distance(form, monitors.at(i)); distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    return best;
}

void KeepInsideWorkArea(TLmForm& form, int right, int bottom)
{
    form.move(KeepInsideWorkArea(form.frameGeometry(), right, bottom));
}

void PlaceAtPoint(TLmForm& form, QPoint point)
{
    // A widget keeps the position it was moved to when it is shown, as the default-size-only
    // mode does.
    const QRect frame = form.frameGeometry();
    // The monitor is chosen for the rectangle the form will have at the point, not for where the
    // form is now.
    form.move(PlaceAtPoint(frame, point, WorkAreaNear(QRect(point, frame.size()))));
}

std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlgOnWindow(const QWidget* window, int id,
                                                                   const QString& text)
{
    auto dialog = CreateAgainMessageDlg(nullptr, id, text);
    dialog->CenterOnWindow(window);
    return dialog;
}

std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlgAtPoint(QPoint point, int id, const QString& text)
{
    auto dialog = CreateAgainMessageDlg(nullptr, id, text);
    PlaceAtPoint(*dialog, point);
    return dialog;
}

int ShowCopiedNotice(const QWidget* owner, const QString& fieldName)
{
    return RunCopiedNotice([&] { return CreateAgainMessageDlgOnWindow(owner, CopiedNotice, fieldName); });
}

int ShowCopiedNoticeAt(QPoint point, const QString& fieldName)
{
    return RunCopiedNotice([&] { return CreateAgainMessageDlgAtPoint(point, CopiedNotice, fieldName); });
}

int ShowCopiedNoticeOnFrame(const QRect& frame, const QString& fieldName, quintptr owner)
{
    if (frame.isEmpty())
        return ShowCopiedNotice(nullptr, fieldName);
    return RunCopiedNotice(
        [&] {
            auto dialog = CreateAgainMessageDlg(nullptr, CopiedNotice, fieldName);
            // The dialog takes its final size first, because centring depends on it.
            dialog->adjustSize();
            CenterWindowOver(*dialog, frame);
            return dialog;
        },
        owner);
}

void EndModalWindows()
{
    // Each ends its own loop once the loops above it have returned.
    QList<QPointer<QWidget>> shown;
    // The windows are collected before the first is ended, since closing changes the set of
    // top-level widgets. Ending one may also destroy another, whose pointer then becomes null and
    // is skipped.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && (widget->isModal() || widget->windowType() == Qt::Popup))
            shown.append(widget);
    for (const QPointer<QWidget>& widget : shown) {
        if (!widget)
            continue;
        // Rejecting gives a dialog's loop a cancelled result; menus and other widgets are just
        // closed.
        if (auto* dialog = qobject_cast<QDialog*>(widget.data()))
            dialog->reject();
        else
            widget->close();
    }
}

} // namespace lm
