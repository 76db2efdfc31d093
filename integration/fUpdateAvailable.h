// The window that offers a newer version: Yes downloads and installs it, More Info shows the
// release notes in the pane below the buttons, Remind Me Later makes the next start check again.
#pragma once

#include "ui/uForm.h"

#include <QTextBrowser>

#include <functional>

class QLabel;
class QPushButton;

namespace lm {

// The release notes as fetched: HTML or plain text, or the reason there are none.
struct TReleaseNotes
{
    QString Text;
    bool Html = false;
    QString Error;
};

// The notes' view: it loads nothing (no pictures, style sheets or frames, local or remote) and
// runs nothing; links open in the default browser when they are http or https.
class TReleaseNotesView : public QTextBrowser
{
  public:
    explicit TReleaseNotesView(QWidget* parent);
    QVariant loadResource(int type, const QUrl& name) override;
    void ShowNotes(const TReleaseNotes& notes);
};

// The HTML without scripts, style sheets, frames, embedded objects, pictures or event handlers.
QString SanitizedNotesHtml(const QString& html);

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
    TReleaseNotesView* WB;

    const QString& ReleaseNotesUrl() const { return m_releaseNotesUrl; }
    bool IsExpanded() const { return m_expanded; }
    // The first expansion loads the notes; nothing when unchanged.
    void SetExpanded(bool on);
    // Fetches the notes of a URL; replaced by tests.
    std::function<TReleaseNotes(const QString& url)> LoadNotes;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void btnMoreInfoClick();
    void btnLaterClick();
    int CollapsedHeight() const;

    QString m_releaseNotesUrl;
    int m_designedWidth = 0;
    bool m_expanded = true;
    bool m_navigated = false;
};

// Shows the window modally; 1 for Yes, else 0. With an owner it is centred on it; without, it
// stays on top over the main window or the screen.
int ShowUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl, const QString& version);

} // namespace lm
