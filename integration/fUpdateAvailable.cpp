#include "integration/fUpdateAvailable.h"

#include "foundation/uContact.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace lm {

namespace {

constexpr int kDesignWidth = 430;
constexpr int kDesignHeight = 112;

} // namespace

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
    const int laterWidth = std::max(Scale(110), btnLater->sizeHint().width());
    int right = Scale(kDesignWidth) - Scale(12);
    btnLater->setGeometry(right - laterWidth, top, laterWidth, height);
    right -= laterWidth + Scale(6);
    btnNo->setGeometry(right - Scale(75), top, Scale(75), height);
    right -= Scale(75) + Scale(6);
    btnYes->setGeometry(right - Scale(75), top, Scale(75), height);
    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    FormCreated();
}

void TFrmUpdateAvailable::btnMoreInfoClick()
{
    // No embedded browser here: the notes open in the user's default browser.
    if (!m_releaseNotesUrl.isEmpty())
        OpenURL(m_releaseNotesUrl);
}

void TFrmUpdateAvailable::btnLaterClick()
{
    WriteSettingDateTime(siWebUpdateLastCheck, 0);
    SetModalResult(mrCancel);
}

int ShowUpdateAvailable(QWidget* owner, const QString& releaseNotesUrl, const QString& version)
{
    TFrmUpdateAvailable form(owner, releaseNotesUrl, version);
    if (owner) {
        form.CenterOnWindow(owner);
    } else {
        form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (QWidget* main = ApplicationMainForm())
            form.CenterOnWindow(main);
        else
            form.CenterOnMonitor(QGuiApplication::primaryScreen());
    }
    return form.ShowModal() == mrOk ? 1 : 0;
}

} // namespace lm
