#include "shell/fDropboxDetected.h"

#include "shell/uSecondInstance.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>

namespace lm {

TFrmDropboxDetected::TFrmDropboxDetected(QWidget* owner)
    : TLmForm(owner),
      m_link(this, QString::fromLatin1(DropboxDetectedClass),
             QStringLiteral("Stand-in for the Dropbox prompt (TFrmDropboxDetected): Would you like to open "
                            "the Lockmere Vault in your Dropbox?"))
{
    setObjectName(QStringLiteral("FrmDropboxDetected"));
    setWindowTitle(QStringLiteral("Lockmere Vault has been detected in your Dropbox"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const struct
    {
        const char* name;
        const char* text;
        TModalResult result;
    } designs[] = {{"btnYes", "Yes", mrYes}, {"btnNo", "No", mrNo}, {"btnCancel", "Cancel", mrCancel}};
    for (const auto& design : designs) {
        auto* button = new QPushButton(QString::fromLatin1(design.text), this);
        button->setObjectName(QString::fromLatin1(design.name));
        lm::SetModalResult(button, design.result);
        buttons->addWidget(button);
        if (design.result == mrCancel)
            SetCancelButton(button);
    }
    layout()->addItem(buttons);
}

} // namespace lm
