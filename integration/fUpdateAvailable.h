// The window that offers a newer version: Yes downloads and installs it, More Info opens the
// release notes in the default browser, Remind Me Later makes the next start check again.
#pragma once

#include "ui/uForm.h"

class QLabel;
class QPushButton;

namespace lm {

class TFrmUpdateAvailable : public TLmForm
{
    Q_OBJECT
  public:
    TFrmUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl, const QString& version);

    QLabel* lblVersion;
    QPushButton* btnMoreInfo;
    QPushButton* btnYes;
    QPushButton* btnNo;
    QPushButton* btnLater;

    const QString& ReleaseNotesUrl() const { return m_releaseNotesUrl; }

  private:
    void btnMoreInfoClick();
    void btnLaterClick();

    QString m_releaseNotesUrl;
};

// Shows the window modally; 1 for Yes, else 0. With an owner it is centred on it; without, it
// stays on top over the main window or the screen.
int ShowUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl, const QString& version);

} // namespace lm
