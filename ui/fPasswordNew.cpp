/*
 * Creates a password entry from a title, a place of use and an embedded generator frame. The
 * password lives in that frame: LoadItem has it generate one, and SaveItem takes whatever it holds
 * at that moment. The form's height follows the frame, so FitToFrame must run again whenever the
 * advanced part folds or unfolds.
 */
#include "ui/fPasswordNew.h"

#include "foundation/uTranslate.h"
#include "ui/uEdit.h"
#include "ui/uSpeedButton.h"
#include "vault/uItems.h"

#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kDesignWidth = 384;
constexpr int kLeft = 80;
constexpr int kFrameTop = 84;

} // namespace

TFrmPasswordNew::TFrmPasswordNew(QWidget* owner, TKeychain* keychain,
                                 std::unique_ptr<IGeneratorSettings> settings)
    : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmPasswordNew"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Password")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetGradient(false);
    imgCropped->hide();
    lblTitle->setGeometry(Scale(8), Scale(16), Scale(64), Scale(22));
    edtTitle->setGeometry(Scale(kLeft), Scale(16), Scale(296), Scale(22));
    lblLocation = new QLabel(QString::fromUtf8(LM_TR_NOOP("&Where:")), this);
    lblLocation->setObjectName(QStringLiteral("lblLocation"));
    lblLocation->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblLocation->setGeometry(Scale(8), Scale(48), Scale(64), Scale(22));
    SetLabelAutoSize(lblLocation, false);
    edtLocation = new TTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->AccessibleName = Translate("Where");
    edtLocation->setGeometry(Scale(kLeft), Scale(48), Scale(296), Scale(22));
    lblLocation->setBuddy(edtLocation);
    // A hint of what goes there, not a location of its own.
    edtLocation->setPlaceholderText(Translate("Service or Application Name"));

    // Read before the settings are moved into the frame, as the pointer is null afterwards. With
    // none passed in, the stored setting decides.
    const bool advanced = settings ? settings->ReadBool(siAdvancedOpts) : ReadSettingBool(siAdvancedOpts);
    FrmRandomPassword = new TFrmRandomPassword(this, std::move(settings));
    FrmRandomPassword->move(0, Scale(kFrameTop));
    TSpeedButton* toggle = FrmRandomPassword->AdvancedButton();
    // A copy of the handler already on the button, needed because OnToggled is replaced below.
    const auto stored = toggle->OnToggled;
    if (!advanced) {
        // Starting folded is not the user's choice: the setting stays as it is.
        toggle->OnToggled = [this](TSpeedButton* button) {
            FrmRandomPassword->findChild<QWidget*>(QStringLiteral("gbAdvanced"))
                ->setCursor(button->IsCollapsed() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        };
        toggle->SetCollapsed(true);
    }
    // The earlier handler runs first, so that the form is measured after it has done its work.
    toggle->OnToggled = [this, stored](TSpeedButton* button) {
        if (stored)
            stored(button);
        FitToFrame();
    };
    setMinimumWidth(Scale(kDesignWidth));
    resize(Scale(kDesignWidth), height());
    // Needed once by hand, because the folding above happened before FitToFrame was part of the
    // handler.
    FitToFrame();
    FormCreated();
}

void TFrmPasswordNew::FitToFrame()
{
    // At scale 1 a frame at 84 that is 200 high ends at 284; a gap of 4 and the bottom band are
    // added. Fixing the height pins both minimum and maximum, so the user can change the width
    // alone.
    const int height = FrmRandomPassword->geometry().bottom() + 1 + Scale(4) + BottomBandHeight();
    setFixedHeight(height);
}

int TFrmPasswordNew::ItemClass() const
{
    return TLmPassword::ClassKind;
}

void TFrmPasswordNew::LoadItem(TLmItem* item)
{
    TFrmEditBase::LoadItem(item);
    // Emptied rather than filled from the item, which lets the placeholder hint show.
    edtLocation->WriteText({});
    FrmRandomPassword->Generate(nullptr);
}

void TFrmPasswordNew::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    item->Modify([&] {
        TFrmEditBase::SaveItem();
        // Replaces the whole URL list, unlike the password editor, which keeps the lines after the
        // first.
        item->SetURLs(true, edtLocation->ReadText());
        // For an item of another class the title and place are still saved.
        if (auto* password = dynamic_cast<TLmPassword*>(item))
            password->SetPassword(FrmRandomPassword->Password());
    });
}

void TFrmPasswordNew::FitLabels()
{
    TFrmEditBase::FitLabels();
    FrmRandomPassword->FitCaptions();
}

void TFrmPasswordNew::showEvent(QShowEvent* event)
{
    TFrmEditBase::showEvent(event);
    FrmRandomPassword->FitCaptions();
    FrmRandomPassword->ColourStrengthBar();
}

void TFrmPasswordNew::resizeEvent(QResizeEvent* event)
{
    TFrmEditBase::resizeEvent(event);
    // Null until the constructor has made it, and there is nothing to stretch before then.
    if (!edtLocation)
        return;
    const int w = width() - Scale(kLeft + 8);
    edtTitle->resize(w, edtTitle->height());
    edtLocation->resize(w, edtLocation->height());
}

} // namespace lm
