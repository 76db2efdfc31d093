/*
 * Wraps the password generator frame in a fixed-size dialog: the constructor builds the frame,
 * puts OK and Cancel below it and extends the advanced button's toggle handler so that each fold
 * or unfold also resizes the dialog.
 */
#include "ui/fGeneratePassword.h"

#include "foundation/uTranslate.h"
#include "ui/uSpeedButton.h"

#include <QPushButton>

namespace lm {

TFrmGeneratePassword::TFrmGeneratePassword(QWidget* owner, std::unique_ptr<IGeneratorSettings> settings)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmGeneratePassword"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Generate Password")));
    SetGradient(false);
    // Read before the settings object is moved into the frame; after that the local pointer is
    // empty.
    const bool advanced = settings ? settings->ReadBool(siAdvancedOpts) : ReadSettingBool(siAdvancedOpts);
    Frame = new TFrmRandomPassword(this, std::move(settings));
    Frame->move(0, 0);

    AddOkCancelButtons(btnOK, btnCancel);

    // The buttons stay under the frame as its advanced options fold and open.
    const auto place = [this] {
        // With a frame 400 wide, Cancel starts at 400 - 8 - 80 = 312 and OK at 226, which leaves 6
        // between them.
        const int top = Frame->height() + 4;
        btnCancel->setGeometry(Frame->width() - 8 - 80, top, 80, 26);
        btnOK->setGeometry(Frame->width() - 8 - 80 - 6 - 80, top, 80, 26);
        setFixedSize(Frame->width(), top + 26 + 10);
    };
    place();
    Frame->Generate(nullptr);
    TSpeedButton* toggle = Frame->AdvancedButton();
    // The handler already on the button is kept and runs first, so place() measures the height it
    // leaves behind.
    auto stored = toggle->OnToggled;
    toggle->OnToggled = [stored, place](TSpeedButton* button) {
        if (stored)
            stored(button);
        place();
    };
    if (!advanced) {
        // Folding is not the user's choice: the setting stays as it is.
        toggle->OnToggled = [this, place](TSpeedButton* button) {
            Frame->findChild<QWidget*>(QStringLiteral("gbAdvanced"))
                ->setCursor(button->IsCollapsed() ? Qt::PointingHandCursor : Qt::ArrowCursor);
            place();
        };
        // Has to run while the temporary handler is installed; the assignment after it brings the
        // stored handler back for later toggles.
        toggle->SetCollapsed(true);
        toggle->OnToggled = [stored, place](TSpeedButton* button) {
            if (stored)
                stored(button);
            place();
        };
    }
    place();
    FormCreated();
}

void TFrmGeneratePassword::showEvent(QShowEvent* event)
{
    TLmForm::showEvent(event);
    Frame->FitCaptions();
    Frame->ColourStrengthBar();
}

} // namespace lm
