#include "shell/fMain.h"

#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "shell/uCommandLine.h"
#include "shell/uSecondInstance.h"

#include <QLabel>

namespace lm {

TFrmLmMain::TFrmLmMain(QWidget* owner)
    : TLmForm(owner, Qt::Window),
      m_link(this, QString::fromLatin1(MainWindowClass),
             QStringLiteral("Stand-in for the main window (TFrmLmMain): the vault's categories, items and "
                            "details come here."))
{
    setObjectName(QStringLiteral("FrmLmMain"));
    setWindowTitle(QStringLiteral("Lockmere"));
    resize(Scale(560), Scale(180));
    m_link.SetArgumentHandler(
        [this](WPARAM wParam, LPARAM lParam) { return TakeArgument(ReceiveArgument(wParam, lParam)); });
    ShowVault();
}

QString TFrmLmMain::Status() const
{
    return m_link.StatusLabel()->text();
}

void TFrmLmMain::ShowVault()
{
    m_link.SetStatus(QStringLiteral("vault: ") + ReadSettingString(siLocation));
}

LRESULT TFrmLmMain::TakeArgument(const ISecureStringW& argument)
{
    if (IsSecureStringEmpty(argument))
        return 0;
    switch (ClassifyArgument(argument->View())) {
    case akVault:
        WriteSettingString(siLocation, argument->View(), true);
        ShowVault();
        return 1;
    case akLinks:
        // The link's contents stay out of every text the window shows.
        m_link.SetStatus(QStringLiteral("received links or a shared item"));
        return 0;
    case akItem:
        m_link.SetStatus(QStringLiteral("item: ") + argument->View().toString());
        return 0;
    case akSearch:
        m_link.SetStatus(QStringLiteral("search: ") + argument->View().sliced(18).toString());
        return 0;
    case akHelp:
        m_link.SetStatus(QStringLiteral("help: ") + argument->View().toString());
        return 0;
    default:
        return 0;
    }
}

} // namespace lm
