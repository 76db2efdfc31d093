// The agent's windows placed its own way: at a screen point inside the work area of the monitor
// there, the again-message dialogs on a window or at a point, and the "copied" notice.
#pragma once

#include "ui/fAgainMessageDlg.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

class QWidget;

namespace lm {

class TLmForm;

// The index of the monitor with the largest part of the form, else of the one nearest to it;
// -1 without monitors.
int NearestMonitor(const QRect& form, const QList<QRect>& monitors);

// Moves the form left and up so that it ends at the limits; a limit of 0 or less is ignored.
void KeepInsideWorkArea(TLmForm& form, int right, int bottom);
// The form's top-left corner at the point, kept inside the work area of the monitor nearest to
// it (the whole work area when there are no monitors).
void PlaceAtPoint(TLmForm& form, QPoint point);

// Made without an owner, so that it does not go behind the browser with the agent's windows.
std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlgOnWindow(const QWidget* window, int id,
                                                                   const QString& text);
std::unique_ptr<TFrmAgainMessageDlg> CreateAgainMessageDlgAtPoint(QPoint point, int id, const QString& text);

// "%s has been copied" naming the copied field (never its value), on top and OK only; a stored
// answer is returned without the dialog, and a ticked box stores 1.
int ShowCopiedNotice(const QWidget* owner, const QString& fieldName);
int ShowCopiedNoticeAt(QPoint point, const QString& fieldName);
// The same notice centred on a window of another program (its frame on the screen), kept inside
// the work area and owned by that window; an empty frame centres it on the primary monitor.
int ShowCopiedNoticeOnFrame(const QRect& frame, const QString& fieldName, quintptr owner = 0);

// Ends the menus and modal windows on screen as if cancelled; windows that are not modal stay.
void EndModalWindows();

} // namespace lm
