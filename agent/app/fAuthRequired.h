// The notice that the browser's extension is too old to pair: "Update Now" (OK) lets the
// caller open the download page; the link opens the help page on keeping it up to date.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

namespace lm {

class TFrmAuthRequired : public QDialog
{
    Q_OBJECT

  public:
    explicit TFrmAuthRequired(const QString& browserName, QWidget* parent = nullptr);
    void CenterOn(const QRect& browserWindow);
};

} // namespace lm
