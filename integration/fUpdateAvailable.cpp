/*
 * Offers a new version and shows its release notes in a pane that unfolds below the buttons.
 * SetExpanded switches between the two sizes and, on the first expansion, calls LoadNotes and
 * hands the result to the notes view. That view filters HTML through SanitizedNotesHtml, answers
 * every resource request with nothing and passes web links on to OpenURL. ShowUpdateAvailable
 * places the window, runs it modally and reduces the result to 1 or 0.
 */
#include "integration/fUpdateAvailable.h"

#include "foundation/uContact.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uWebUpdate.h"
#include "platform/vcl/VclModal.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

namespace lm {

namespace {

constexpr int kDesignWidth = 430;
constexpr int kDesignHeight = 112;
constexpr int kMargin = 8;
constexpr int kNotesHeight = 300;

} // namespace

TReleaseNotesView::TReleaseNotesView(QWidget* parent) : QTextBrowser(parent)
{
    // With link opening off, a click does not navigate the pane; it just arrives as anchorClicked.
    // The handler ignores other schemes such as file, and relative links, whose scheme is empty.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == u"https" || url.scheme() == u"http")
            OpenURL(url.toString());
    });
}

// The text document asks here for pictures and style sheets; an invalid QVariant tells it there is
// nothing to show.
QVariant TReleaseNotesView::loadResource(int, const QUrl&)
{
    return {};
}

void TReleaseNotesView::ShowNotes(const TReleaseNotes& notes)
{
    // An error takes precedence over any text. Errors and plain notes go in as plain text, so
    // markup in them is displayed rather than interpreted.
    if (!notes.Error.isEmpty())
        setPlainText(notes.Error);
    else if (notes.Html)
        setHtml(SanitizedNotesHtml(notes.Text));
    else
        setPlainText(notes.Text);
}

QString SanitizedNotesHtml(const QString& html)
{
    constexpr auto options =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    // Matches an element together with its content, up to the closing tag of the same name, or to
    // the end of the text if there is none: an unclosed script takes everything after it along.
    static const QRegularExpression elements(
        QStringLiteral("<(script|style|iframe|frame|frameset|object|embed|applet|noscript|template|svg|math)"
                       "\\b.*?(</\\1\\s*>|$)"),
        options);
    // Here just the tag goes; text between an opening and closing form tag stays.
    static const QRegularExpression tags(
        QStringLiteral("<(img|image|link|meta|base|source|video|audio|track|picture|input|form)\\b[^>]*>"),
        options);
    // Matches an attribute with its value in double quotes, in single quotes or bare, including
    // the white space before it, so that the rest of the tag stays intact.
    static const QRegularExpression handlers(QStringLiteral("\\s(on\\w+|style|background|src)\\s*=\\s*"
                                                            "(\"[^\"]*\"|'[^']*'|[^\\s>]*)"),
                                             options);
    QString out = html;
    out.remove(elements);
    out.remove(tags);
    out.remove(handlers);
    return out;
}

TFrmUpdateAvailable::TFrmUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl,
                                         const QString& version)
    : TLmForm(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      m_releaseNotesUrl(releaseNotesUrl)
{
    setObjectName(QStringLiteral("FrmUpdateAvailable"));
    setWindowTitle(Translate("New Lockmere version is available!"));
    UseDialogFont();
    AddAppIcon(8, 8);

    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setTextFormat(Qt::PlainText);
    lblVersion->setWordWrap(true);
    lblVersion->setText(TranslateFormat(
        "Lockmere version %s is available! Do you want to download and install it?", {version}));
    lblVersion->setGeometry(Scale(50), Scale(14), Scale(kDesignWidth - 62), Scale(44));

    btnMoreInfo = new QPushButton(Translate("More Info"), this);
    btnMoreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    btnMoreInfo->setEnabled(!releaseNotesUrl.isEmpty());
    btnMoreInfo->setLayoutDirection(Qt::RightToLeft);
    connect(btnMoreInfo, &QPushButton::clicked, this, &TFrmUpdateAvailable::btnMoreInfoClick);

    btnYes = new QPushButton(Translate("Yes"), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnYes->setDefault(true);
    lm::SetModalResult(btnYes, mrOk);

    btnNo = new QPushButton(Translate("No"), this);
    btnNo->setObjectName(QStringLiteral("btnNo"));
    lm::SetModalResult(btnNo, mrCancel);
    SetCancelButton(btnNo);

    btnLater = new QPushButton(Translate("Remind Me Later"), this);
    btnLater->setObjectName(QStringLiteral("btnLater"));
    connect(btnLater, &QPushButton::clicked, this, &TFrmUpdateAvailable::btnLaterClick);

    const int top = Scale(72);
    const int height = Scale(25);
    btnMoreInfo->setGeometry(Scale(12), top, Scale(90), height);
    // Later is at least 110 wide and grows with its translation; No and Yes are then packed to its
    // left. At the minimum width and before scaling, Later starts at 308, No at 227 and Yes at
    // 146.
    const int laterWidth = std::max(Scale(110), btnLater->sizeHint().width());
    int right = Scale(kDesignWidth) - Scale(12);
    btnLater->setGeometry(right - laterWidth, top, laterWidth, height);
    right -= laterWidth + Scale(6);
    btnNo->setGeometry(right - Scale(75), top, Scale(75), height);
    right -= Scale(75) + Scale(6);
    btnYes->setGeometry(right - Scale(75), top, Scale(75), height);

    WB = new TReleaseNotesView(this);
    WB->setObjectName(QStringLiteral("WB"));
    WB->setGeometry(Scale(kMargin), Scale(kDesignHeight), Scale(kDesignWidth - 2 * kMargin),
                    Scale(kNotesHeight));
    // The default loader; it can be replaced until the first expansion calls it.
    LoadNotes = FetchReleaseNotes;
    m_designedWidth = Scale(kDesignWidth);
    // m_expanded starts as true, so this call is not dropped as unchanged and really collapses the
    // window. It needs WB's geometry and m_designedWidth, both set above.
    SetExpanded(false);
    FormCreated();
}

int TFrmUpdateAvailable::CollapsedHeight() const
{
    // The pane's top edge is the collapsed window's bottom edge, 112 before scaling.
    return WB->geometry().top();
}

void TFrmUpdateAvailable::SetExpanded(bool on)
{
    if (on == m_expanded)
        return;
    // Set before the size changes, since resizeEvent lays out the pane according to this flag.
    m_expanded = on;
    btnMoreInfo->setIcon(QPixmap::fromImage(LoadResourceImage(on ? u"btnArrowUp" : u"btnArrowDown")));
    if (!on) {
        WB->hide();
        setFixedSize(m_designedWidth, CollapsedHeight());
        return;
    }
    // Collapsing fixed the size, so the limits are released before resize. The expanded height is
    // 112 + 300 + 8 = 420 before scaling.
    setMinimumSize(m_designedWidth, CollapsedHeight());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(std::max(width(), m_designedWidth), WB->y() + Scale(kNotesHeight) + Scale(kMargin));
    WB->show();
    if (!m_navigated && LoadNotes) {
        // Marked before loading, so the notes are requested once per window: neither reopening the
        // pane nor an error result starts another load.
        m_navigated = true;
        WB->setPlainText(Translate("Loading release notes..."));
        // If the window is destroyed while the loader runs, this pointer becomes null and the pane
        // is not touched.
        const QPointer<TFrmUpdateAvailable> alive(this);
        const TReleaseNotes notes = LoadNotes(m_releaseNotesUrl);
        if (alive)
            WB->ShowNotes(notes);
    }
}

void TFrmUpdateAvailable::resizeEvent(QResizeEvent* event)
{
    TLmForm::resizeEvent(event);
    if (m_expanded)
        WB->setGeometry(WB->x(), WB->y(), width() - 2 * Scale(kMargin), height() - WB->y() - Scale(kMargin));
}

void TFrmUpdateAvailable::btnMoreInfoClick()
{
    if (!m_releaseNotesUrl.isEmpty())
        SetExpanded(!m_expanded);
}

void TFrmUpdateAvailable::btnLaterClick()
{
    // Zero as the time of the last check makes the next one due. The window then closes with
    // mrCancel, so the caller gets 0 just as for No.
    WriteSettingDateTime(siWebUpdateLastCheck, 0);
    SetModalResult(mrCancel);
}

int ShowUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl, const QString& version)
{
    TFrmUpdateAvailable form(owner, releaseNotesUrl, version);
    if (owner) {
        form.CenterOnWindow(owner);
    } else {
        // Changing window flags hides a window that is already visible, so this is done before
        // ShowModal.
        form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (QWidget* main = ApplicationMainForm())
            form.CenterOnWindow(main);
        else
            form.CenterOnMonitor(QGuiApplication::primaryScreen());
    }
    return form.ShowModal(TLoopSite::UpdateAvailable) == mrOk ? 1 : 0;
}

} // namespace lm
