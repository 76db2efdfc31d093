#include "shell/fWelcome.h"

#include "foundation/uSettings.h"
#include "shell/uSecondInstance.h"
#include "vault/uVaultFolder.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace lm {

TFrmLmWelcome::TFrmLmWelcome(QWidget* owner)
    : TVclForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_link(this, QString::fromLatin1(WelcomeClass),
             QStringLiteral("Stand-in for the welcome window (TFrmLmWelcome): creating a new vault, opening "
                            "an existing one or restoring one from a backup come here.")),
      m_btnOpenExisting(new QPushButton(QStringLiteral("I have used Lockmere before"), this)),
      m_btnExit(new QPushButton(QStringLiteral("Close"), this))
{
    setObjectName(QStringLiteral("FrmLmWelcome"));
    setWindowTitle(QStringLiteral("Welcome to Lockmere"));
    m_btnOpenExisting->setObjectName(QStringLiteral("btnOpenExisting"));
    m_btnExit->setObjectName(QStringLiteral("btnExit"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnOpenExisting);
    buttons->addWidget(m_btnExit);
    layout()->addItem(buttons);
    lm::SetModalResult(m_btnExit, mrCancel);
    SetCancelButton(m_btnExit);
    connect(m_btnOpenExisting, &QPushButton::clicked, this, &TFrmLmWelcome::OpenExisting);
}

void TFrmLmWelcome::OpenExisting()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Open existing Lockmere Vault"));
    if (folder.isEmpty())
        return;
    QString message;
    const int status = CheckVaultFolder(folder, false);
    if (status != vcsUsable) {
        VaultStatusMessage(status, folder, message);
        m_link.SetStatus(message);
        return;
    }
    WriteSettingString(siLocation, folder);
    SetModalResult(mrOk);
}

} // namespace lm
