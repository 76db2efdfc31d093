// The notice that a connected browser's program could not be verified: "View Troubleshooting
// Guide" (OK) lets the caller open the troubleshooting page.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

namespace lm {

class TFrmInvalidSignature : public QDialog
{
    Q_OBJECT

  public:
    explicit TFrmInvalidSignature(const QString& browserName, QWidget* parent = nullptr);
    void CenterOn(const QRect& browserWindow);
};

} // namespace lm
