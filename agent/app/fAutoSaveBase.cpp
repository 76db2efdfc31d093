/*
 * Supplies what the save windows share: the common controls, placement over the browser, the
 * site's domain, the never-save list, message boxes and the panel for a failed save. Derived
 * constructors rearrange the controls, connect btnSave, which is left unconnected here, and finish
 * with FormCreated. Optional callbacks in m_services let the agent take part, for instance by
 * pausing work during modal sections. Domain, EquivalentDomains and LibraryAnswer compute their
 * result on first use and keep it for the window's life.
 */
#include "agent/app/fAutoSaveBase.h"

#include "agent/app/uAgentWindows.h"
#include "agent/app/uLog.h"
#include "foundation/uDomain.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/uClipboard.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace lm {

namespace {

constexpr int kClientWidth = 425;
constexpr int kClientHeight = 131;
constexpr int kFailureTextHeight = 48;
constexpr int kButtonHeight = 26;

} // namespace

TFrmAutoSaveBase::TFrmAutoSaveBase(quintptr owner, const TJSONObject* secureContents, const QString& title,
                                   const QString& urls, TKeychain* vault, TAutoSaveServices services,
                                   const TJSONObject* document, const QString& noeticFolder)
    : TLmForm(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_owner(owner), m_title(title), m_urls(urls),
      m_vault(vault), m_services(std::move(services)),
      m_secureContents(secureContents ? secureContents->Clone() : nullptr),
      m_document(document ? document->Clone() : nullptr), m_noeticFolder(noeticFolder)
{
    setObjectName(QStringLiteral("FrmAutoSaveBase"));
    setWindowTitle(Translate("Lockmere Auto-Save"));
    UseDialogFont();
    setFixedSize(Scale(kClientWidth), Scale(kClientHeight));

    imgCropped = new QLabel(this);
    imgCropped->setObjectName(QStringLiteral("imgCropped"));
    QImage picture = LoadResourceImage(u"CroppedSmall");
    // The build carries the application's own picture where the cropped one is missing.
    if (picture.isNull())
        picture = LoadResourceImage(u"lockmere-48px");
    if (!picture.isNull())
        imgCropped->setPixmap(QPixmap::fromImage(
            picture.scaled(Scale(48), Scale(48), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    imgCropped->setGeometry(Scale(10), Scale(10), Scale(48), Scale(48));

    lblCaption = new QLabel(Translate("Save this login in Lockmere?"), this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QFont bold = lblCaption->font();
    bold.setBold(true);
    bold.setPixelSize(Scale(13));
    lblCaption->setFont(bold);
    lblCaption->setGeometry(Scale(70), Scale(10), Scale(345), Scale(22));

    edtTitle = new QLineEdit(m_title, this);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->setGeometry(Scale(70), Scale(40), Scale(345), Scale(23));

    btnIgnore = new QPushButton(Translate("Never for this Site"), this);
    btnIgnore->setObjectName(QStringLiteral("btnIgnore"));
    btnCancel = new QPushButton(Translate("Not Now"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnSave = new QPushButton(Translate("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    btnSave->setAutoDefault(true);
    SetCancelButton(btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        SetModalResult(mrCancel);
        close();
    });
    connect(btnIgnore, &QPushButton::clicked, this, &TFrmAutoSaveBase::IgnoreSite);

    lblSaveError = new QLabel(this);
    lblSaveError->setObjectName(QStringLiteral("lblSaveError"));
    lblSaveError->setWordWrap(true);
    lblSaveError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette warning = lblSaveError->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
    lblSaveError->setPalette(warning);
    lblSaveError->hide();
    btnCopyPassword = new QPushButton(Translate("Copy Password"), this);
    btnCopyPassword->setObjectName(QStringLiteral("btnCopyPassword"));
    // With auto-default on, this button would become the default when focused, and Enter would
    // copy instead of save.
    btnCopyPassword->setAutoDefault(false);
    btnCopyPassword->hide();
    connect(btnCopyPassword, &QPushButton::clicked, this, &TFrmAutoSaveBase::CopyFailedPassword);

    // An empty rectangle means the browser's window is not known; the primary screen's free area
    // is used instead. Derived windows that change size later have to keep this centre themselves.
    if (!m_services.browserRect.isEmpty())
        CenterWindowOver(*this, m_services.browserRect);
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    LogPlacement();
}

TFrmAutoSaveBase::~TFrmAutoSaveBase()
{
    // A window closed inside a modal section must not leave the extension server paused.
    while (m_modalDepth > 0)
        EndModalSection();
}

void TFrmAutoSaveBase::LogPlacement()
{
    if (TLmLog::Threshold() <= 3)
        return;
    const QString source = metaObject()->className();
    TLmLog::SaveNamed(source, QStringLiteral("ParentHandle: %1").arg(m_owner));
    const QRect r = m_services.browserRect;
    // QRect's right and bottom are the last pixels inside, while Windows edges lie one past them,
    // hence the + 1. A rectangle at left 100 and 800 wide has right() 899 and is logged as R: 900.
    // An empty one is logged with equal edges.
    TLmLog::SaveNamed(u"GetWindowRect", QStringLiteral("L: %1, T: %2, R: %3, B: %4")
                                            .arg(r.left())
                                            .arg(r.top())
                                            .arg(r.isEmpty() ? r.left() : r.right() + 1)
                                            .arg(r.isEmpty() ? r.top() : r.bottom() + 1));
    TLmLog::SaveNamed(u"GetWindowRect",
                      QStringLiteral("IsRectEmpty: %1")
                          .arg(r.isEmpty() ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    if (r.isEmpty()) {
        const QRect w = GetWorkArea();
        TLmLog::SaveNamed(u"GetDesktopRect", QStringLiteral("L: %1, T: %2, R: %3, B: %4")
                                                 .arg(w.left())
                                                 .arg(w.top())
                                                 .arg(w.right() + 1)
                                                 .arg(w.bottom() + 1));
    }
}

QString TFrmAutoSaveBase::Domain()
{
    // The URLs are separated by newlines, and the first alone decides the domain.
    if (!m_domain)
        m_domain = GetDomainOfURL(m_urls.section(u'\n', 0, 0), false);
    return *m_domain;
}

const QStringList& TFrmAutoSaveBase::EquivalentDomains()
{
    if (!m_domains)
        m_domains = m_vault ? GetEquivalentDomains(*m_vault, Domain()) : QStringList{Domain()};
    return *m_domains;
}

// Sections nest, and the callback runs just for the outermost. When Save shows a message box, the
// depth goes 1, 2, 1, 0, which gives one beginModal and one endModal.
void TFrmAutoSaveBase::BeginModalSection()
{
    if (++m_modalDepth == 1 && m_services.beginModal)
        m_services.beginModal();
}

void TFrmAutoSaveBase::EndModalSection()
{
    // An unmatched call is ignored, so the depth cannot drop below zero and spoil the next
    // section's count.
    if (m_modalDepth <= 0)
        return;
    if (--m_modalDepth == 0 && m_services.endModal)
        m_services.endModal();
}

// The window owns the answer. A separate flag records that it was asked for, because null is a
// valid result and would otherwise cause a new attempt at each call. Without a document the result
// is null.
const TJSONObject* TFrmAutoSaveBase::LibraryAnswer()
{
    if (!m_answerRead) {
        m_answerRead = true;
        if (m_document)
            m_answer = NoeticSaveAnswer(m_noeticFolder, *m_document);
    }
    return m_answer.get();
}

ISecureStringA TFrmAutoSaveBase::DetailsText()
{
    return SaveDetailsText(m_secureContents.get(), LibraryAnswer());
}

ISecureStringA TFrmAutoSaveBase::FieldsText()
{
    return SaveFieldsText(m_secureContents.get(), LibraryAnswer());
}

// Adds the domain to the ignore list once, whatever its letter case. With an empty domain nothing
// is stored, but the window still closes as cancelled.
void TFrmAutoSaveBase::IgnoreSite()
{
    const QString domain = Domain();
    if (!domain.isEmpty()) {
        QStringList ignored = LoadIgnoreList();
        if (!ignored.contains(domain, Qt::CaseInsensitive)) {
            ignored << domain;
            SaveIgnoreList(ignored);
        }
    }
    SetModalResult(mrCancel);
    close();
}

// Height of the failure panel: the text, a gap of 6, the copy button of 26 and a gap of 10.
// Unscaled, with the least text height of 48, that is 90. It is 0 until a failure has been shown,
// so layouts can add it unconditionally.
int TFrmAutoSaveBase::SaveFailureHeight() const
{
    return m_failureShown ? m_failureTextHeight + Scale(6 + kButtonHeight + 10) : 0;
}

void TFrmAutoSaveBase::PlaceSaveFailure()
{
    if (!m_failureShown)
        return;
    // The panel sits directly above the buttons, so btnSave must already be in its final place.
    const int top = btnSave->y() - SaveFailureHeight();
    lblSaveError->setGeometry(Scale(70), top, Scale(345), m_failureTextHeight);
    btnCopyPassword->setGeometry(Scale(70), top + m_failureTextHeight + Scale(6), Scale(140),
                                 Scale(kButtonHeight));
}

// Shows why a save failed, keeps the password for the copy button and leaves the window open for
// another try. The window grows on the first failure; later ones replace the text in the same
// space.
void TFrmAutoSaveBase::ShowSaveFailure(const QString& why, const ISecureStringW& password)
{
    TLmLog::Error(this, QStringLiteral("The login could not be saved: ") + why);
    m_failedPassword = password ? password : NewSecureStringW(QStringView());
    // A long path breaks after its slashes.
    QString shown = why;
    // A zero-width space after each slash gives the label places to wrap. This goes into the shown
    // copy; the log above gets the text unchanged.
    shown.replace(u'/', QStringLiteral("/\u200B"));
    lblSaveError->setText(
        TranslateFormat("This login was not saved: %s", {shown}) + u'\n' +
        TranslateFormat("Make the vault's folder writable, then click %s again, or copy the "
                        "password to keep it.",
                        {QString(btnSave->text()).remove(u'&')}));
    if (!m_failureShown) {
        // Flag and text height are both set before SaveFailureHeight is asked, since it returns 0
        // without the flag and adds the text height.
        m_failureShown = true;
        // As many lines as the first reason takes; a later, longer one is cut at its foot.
        m_failureTextHeight = std::max(Scale(kFailureTextHeight), lblSaveError->heightForWidth(Scale(345)));
        // The window grows about its centre, the buttons with its foot.
        const QPoint centre = geometry().center();
        const int grow = SaveFailureHeight();
        // With a grow of 90, a window 131 high becomes 221, and its buttons move from 95 to 185.
        // The panel then starts at 185 - 90 = 95, where the buttons were.
        setFixedSize(width(), height() + grow);
        move(pos() + centre - geometry().center());
        for (QPushButton* button : {btnIgnore, btnCancel, btnSave})
            button->move(button->x(), button->y() + grow);
    }
    PlaceSaveFailure();
    lblSaveError->show();
    // An empty password leaves nothing to copy, so the button stays hidden.
    btnCopyPassword->setVisible(m_failedPassword->Length() > 0);
    btnSave->setFocus();
}

void TFrmAutoSaveBase::CopyFailedPassword()
{
    if (!m_failedPassword || m_failedPassword->Length() == 0)
        return;
    // The agent's own copy routine is preferred when one is supplied; otherwise the text goes
    // straight to the application's clipboard.
    if (m_services.copyPassword)
        m_services.copyPassword(m_failedPassword);
    else
        GetLmClipboard().SetText(m_failedPassword->View());
}

void TFrmAutoSaveBase::closeEvent(QCloseEvent* event)
{
    // The copy kept for the button ends with the window. Derived windows drop their own passwords
    // first and then call this.
    m_failedPassword = NewSecureStringW(QStringView());
    TLmForm::closeEvent(event);
}

// Shows a message inside a modal section and returns the button pressed. A messageBox callback,
// when set, answers in place of the real box.
QMessageBox::StandardButton TFrmAutoSaveBase::Box(QMessageBox::Icon icon, const QString& caption,
                                                  const QString& text, QMessageBox::StandardButtons buttons)
{
    TSaveModalSection modal(*this);
    if (m_services.messageBox)
        return m_services.messageBox(this, icon, caption, text, buttons);
    QMessageBox box(icon, caption, text, buttons, this);
    box.setObjectName(QStringLiteral("msgAutoSave"));
    return QMessageBox::StandardButton(ModalExec(TLoopSite::AgentSaveBox, box));
}

void TFrmAutoSaveBase::showEvent(QShowEvent* event)
{
    TLmForm::showEvent(event);
    // Set as the window maps: a native window made earlier may be made anew by later flags.
    if (!m_browserOwner)
        m_browserOwner = std::make_unique<TForeignOwner>(*this, m_owner);
    // Windows that hide the title field choose their own focus after this call.
    if (edtTitle->isVisible())
        edtTitle->setFocus();
}

void TFrmAutoSaveBase::changeEvent(QEvent* event)
{
    TLmForm::changeEvent(event);
    // The event also arrives when the window loses activation, so the active state is tested;
    // otherwise it would push itself forward as the user leaves it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        raise();
        if (m_services.forceForeground)
            m_services.forceForeground(winId());
    }
}

} // namespace lm
