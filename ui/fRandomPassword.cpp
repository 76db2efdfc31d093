/*
 * Makes random passwords or diceware passphrases, shows them in an edit and rates their strength.
 * The constructor loads the options from the settings object into fields, which the controls
 * mirror. A user's change reaches a setter that updates the field, stores it and calls Generate;
 * the separator alone goes straight to Generate and is not stored. Generate fills the edit, scores
 * the text and calls OnGenerate. While m_syncing is set, changes that the code makes to the
 * controls are not taken for the user's.
 */
#include "ui/fRandomPassword.h"

#include "foundation/uTranslate.h"
#include "ui/uClipboard.h"
#include "ui/uControlRules.h"
#include "ui/uControls.h"
#include "ui/uRandomPassword.h"
#include "ui/uSpeedButton.h"
#include "ui/uStrengthBar.h"
#include "vault/uPasswordStrength.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>

namespace lm {

namespace {

constexpr int kMaxLength = 64;
constexpr int kMaxCount = 10;

// The settings used when the frame's creator passes none; another IGeneratorSettings can take its
// place without touching the stored options.
class TRegistryGeneratorSettings final : public IGeneratorSettings
{
  public:
    int ReadInteger(TSettingIndex number) override { return ReadSettingInteger(number); }
    bool ReadBool(TSettingIndex number) override { return ReadSettingBool(number); }
    void WriteInteger(TSettingIndex number, int value) override { WriteSettingInteger(number, value); }
    void WriteBool(TSettingIndex number, bool value) override { WriteSettingBool(number, value); }
};

// A click in the advanced group's top band, as high as its button, folds or opens it.
class TBandClick final : public QObject
{
  public:
    TBandClick(QGroupBox* box, TSpeedButton* button) : QObject(box), m_button(button)
    {
        // The box is also the parent, so the filter is deleted with it and nobody has to keep a
        // pointer.
        box->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is relative to the box. With the button 18 high, a release at y = 17 still
        // counts and one at y = 18 goes on to the box as usual.
        if (mouse->button() != Qt::LeftButton || mouse->position().y() >= m_button->height())
            return false;
        m_button->SetCollapsed(!m_button->IsCollapsed());
        return true;
    }

  private:
    TSpeedButton* m_button;
};

// Zeroes the text's buffer in place, for every copy that shares it; literal data stay as they are.
void WipeShownPassword(const QString& text)
{
    // constData() is needed here: data() would detach a shared string and the zeroes would land in
    // a fresh copy. String literals have no buffer of their own to write to, which isMutable()
    // tells.
    if (!text.isEmpty() && text.data_ptr().isMutable())
        SecureZero(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
}

QSlider* NewSlider(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setRange(minimum, maximum);
    // Qt's default page step is 10, which would jump over the whole range of the digit and symbol
    // bars.
    slider->setPageStep(1);
    return slider;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

std::unique_ptr<IGeneratorSettings> NewRegistryGeneratorSettings()
{
    return std::make_unique<TRegistryGeneratorSettings>();
}

// The fields are loaded first, then the controls are built, and only then are the values copied
// into them. No password is made here: the edit stays empty until Generate runs.
TFrmRandomPassword::TFrmRandomPassword(QWidget* parent, std::unique_ptr<IGeneratorSettings> settings)
    : QWidget(parent), m_settings(settings ? std::move(settings) : NewRegistryGeneratorSettings())
{
    setObjectName(QStringLiteral("FrmRandomPassword"));
    MarkAsFrame(this);
    m_diceware = m_settings->ReadBool(siDiceware);
    m_standardList = m_settings->ReadBool(siDicewareSimple);
    // Each mode stores its own length, so m_diceware has to be read before this line.
    m_length = m_settings->ReadInteger(m_diceware ? siDicewareLength : siGenerateLength);
    m_digits = m_settings->ReadInteger(siGenerateDigits);
    m_symbols = m_settings->ReadInteger(siGenerateSymbols);
    m_avoidAmbiguous = m_settings->ReadBool(siAvoidAmbiguous);
    m_allowRepeats = m_settings->ReadBool(siAllowRepeats);
    BuildControls();
    SyncControls();
    ShowModePanel();
}

// The edit's text is the password and only the edit holds it (readers get copies of their own):
// it is zeroed where it stands before the edit frees it, and so is the copy its layout draws.
TFrmRandomPassword::~TFrmRandomPassword()
{
    // The edit is a child widget, and children are deleted only after this body has run, so it can
    // still be read.
    WipeShownPassword(m_edtPassword->ReadText());
    WipeShownPassword(m_edtPassword->displayText());
}

void TFrmRandomPassword::BuildControls()
{
    resize(380, 270);
    m_edtPassword = new TTntEdit(this);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setGeometry(8, 8, 334, 24);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    m_edtPassword->setFont(mono);
    m_edtPassword->setAlignment(Qt::AlignCenter);
    m_edtPassword->AccessibleName = Translate("Password");
    // textEdited reports typing only, not text set by code, so the write inside Generate does not
    // call Generate again. Passing the edit as sender keeps the typed text and only rates it.
    connect(m_edtPassword, &QLineEdit::textEdited, this, [this] { Generate(m_edtPassword); });

    m_btnRefresh = new TSpeedButton(this);
    m_btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    m_btnRefresh->setGeometry(346, 8, 24, 24);
    m_btnRefresh->SetPngImage(ControlGlyph(u"refresh"));
    m_btnRefresh->setToolTip(Translate("Refresh"));
    m_btnRefresh->setAutoRaise(true);
    connect(m_btnRefresh, &QToolButton::clicked, this, [this] { Generate(m_btnRefresh); });

    m_lblStrength = NewLabel(this, "lblStrength", Translate("Strength:"), {8, 44, 62, 18});
    m_pbStrength = new QProgressBar(this);
    m_pbStrength->setObjectName(QStringLiteral("pbStrength"));
    m_pbStrength->setGeometry(72, 46, 150, 14);
    m_pbStrength->setRange(0, 100);
    m_pbStrength->setValue(0);
    m_pbStrength->setTextVisible(false);
    m_pnlDescription = NewLabel(this, "pnlDescription", {}, {228, 44, 76, 18});
    m_btnCopy = new TBitBtn(this);
    m_btnCopy->setObjectName(QStringLiteral("btnCopy"));
    m_btnCopy->setText(Translate("Copy"));
    m_btnCopy->setToolTip(Translate("Copy to Clipboard"));
    m_btnCopy->SetPngImage(ControlGlyph(u"Copy"));
    m_btnCopy->SetFlat(true);
    m_btnCopy->setGeometry(304, 40, 66, 26);
    connect(m_btnCopy, &QPushButton::clicked, this, &TFrmRandomPassword::CopyClick);

    m_lblLength = NewLabel(this, "lblLength", Translate("&Length:"), {8, 78, 62, 18});
    m_tbLength = NewSlider(this, "tbLength", 1, kMaxLength);
    m_tbLength->setGeometry(72, 76, 256, 22);
    m_lblLength->setBuddy(m_tbLength);
    m_lblPosition = NewLabel(this, "lblPosition", {}, {334, 78, 36, 18});
    // valueChanged also fires when code moves the bar, hence the m_syncing test here and in the
    // handlers below.
    connect(m_tbLength, &QSlider::valueChanged, this, [this](int value) {
        if (!m_syncing)
            SetLength(value);
    });

    m_chkDiceware = new QCheckBox(Translate("Generate Diceware Passphrase"), this);
    m_chkDiceware->setObjectName(QStringLiteral("chkDiceware"));
    m_chkDiceware->setGeometry(8, 104, 362, 20);
    connect(m_chkDiceware, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            SetDiceware(on);
    });

    // The leading spaces keep the title clear of the fold button, which covers x = 6 to 23 of the
    // same band.
    m_gbAdvanced = new QGroupBox(QStringLiteral("        ") + Translate("Advanced Options") + u' ', this);
    m_gbAdvanced->setObjectName(QStringLiteral("gbAdvanced"));
    m_gbAdvanced->setGeometry(8, 130, 362, 132);
    m_btnAdvanced = new TSpeedButton(m_gbAdvanced);
    m_btnAdvanced->setObjectName(QStringLiteral("btnAdvanced"));
    m_btnAdvanced->setGeometry(6, 0, 18, 18);
    m_btnAdvanced->SetGroupBox(m_gbAdvanced);
    // The setting holds "open", the button reports "collapsed", hence the negation. The hand
    // cursor marks the folded group as clickable.
    m_btnAdvanced->OnToggled = [this](TSpeedButton* button) {
        m_settings->WriteBool(siAdvancedOpts, !button->IsCollapsed());
        m_gbAdvanced->setCursor(button->IsCollapsed() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    new TBandClick(m_gbAdvanced, m_btnAdvanced);

    m_pnlGenerate = new QWidget(m_gbAdvanced);
    m_pnlGenerate->setObjectName(QStringLiteral("pnlGenerate"));
    m_pnlGenerate->setGeometry(8, 24, 346, 102);
    auto* lblDigits = NewLabel(m_pnlGenerate, "lblDigits", Translate("&Digits:"), {0, 2, 62, 18});
    m_tbDigits = NewSlider(m_pnlGenerate, "tbDigits", 0, kMaxCount);
    m_tbDigits->setGeometry(64, 0, 240, 22);
    lblDigits->setBuddy(m_tbDigits);
    m_lblDigitsCount = NewLabel(m_pnlGenerate, "lblDigitsCount", {}, {310, 2, 36, 18});
    auto* lblSymbols = NewLabel(m_pnlGenerate, "lblSymbols", Translate("&Symbols:"), {0, 30, 62, 18});
    m_tbSymbols = NewSlider(m_pnlGenerate, "tbSymbols", 0, kMaxCount);
    m_tbSymbols->setGeometry(64, 28, 240, 22);
    lblSymbols->setBuddy(m_tbSymbols);
    m_lblSymbolsCount = NewLabel(m_pnlGenerate, "lblSymbolsCount", {}, {310, 30, 36, 18});
    m_chkAvoidAmbiguous = new QCheckBox(Translate("Avoid &ambiguous characters"), m_pnlGenerate);
    m_chkAvoidAmbiguous->setObjectName(QStringLiteral("chkAvoidAmbiguous"));
    m_chkAvoidAmbiguous->setGeometry(0, 56, 346, 20);
    m_chkAllowRepeats = new QCheckBox(Translate("Allow characters to &repeat"), m_pnlGenerate);
    m_chkAllowRepeats->setObjectName(QStringLiteral("chkAllowRepeats"));
    m_chkAllowRepeats->setGeometry(0, 78, 346, 20);
    connect(m_tbDigits, &QSlider::valueChanged, this, [this](int v) {
        if (!m_syncing)
            SetDigits(v);
    });
    connect(m_tbSymbols, &QSlider::valueChanged, this, [this](int v) {
        if (!m_syncing)
            SetSymbols(v);
    });
    connect(m_chkAvoidAmbiguous, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            SetAvoidAmbiguous(on);
    });
    connect(m_chkAllowRepeats, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            SetAllowRepeats(on);
    });

    // Takes the same rectangle as m_pnlGenerate; ShowModePanel keeps just one of the two visible.
    m_pnlDiceware = new QWidget(m_gbAdvanced);
    m_pnlDiceware->setObjectName(QStringLiteral("pnlDiceware"));
    m_pnlDiceware->setGeometry(8, 24, 346, 102);
    m_rbStandard = new QRadioButton(DicewareStandardCaption(), m_pnlDiceware);
    m_rbStandard->setObjectName(QStringLiteral("rbStandard"));
    m_rbStandard->setGeometry(0, 0, 346, 20);
    // The unwrapped caption is kept apart because FitCaptions puts line breaks into the visible
    // text and must start from the original each time.
    m_rbStandard->setProperty("lmCaption", m_rbStandard->text());
    m_rbExtended = new QRadioButton(DicewareExtendedCaption(), m_pnlDiceware);
    m_rbExtended->setObjectName(QStringLiteral("rbExtended"));
    m_rbExtended->setGeometry(0, 24, 346, 20);
    m_rbExtended->setProperty("lmCaption", m_rbExtended->text());
    auto* lblSeparator = NewLabel(m_pnlDiceware, "lblSeparator", Translate("Separator:"), {0, 58, 80, 18});
    m_cboSeparator = new QComboBox(m_pnlDiceware);
    m_cboSeparator->setObjectName(QStringLiteral("cboSeparator"));
    m_cboSeparator->setGeometry(84, 54, 150, 24);
    // The position in this list is what Separator() passes to GetSeparator, so the order must
    // match that function. The translated words themselves play no part.
    for (const char* item : {"Spaces", "Periods", "Commas", "Hyphens", "Underscores"})
        m_cboSeparator->addItem(Translate(item));
    // Adding the first item selected it; this clears the choice until FitCaptions sets it. The
    // handler is connected further down, so neither change is reported.
    m_cboSeparator->setCurrentIndex(-1);
    lblSeparator->setBuddy(m_cboSeparator);
    // One connection serves both buttons: they share a parent and exclude each other, so choosing
    // the extended list switches this one off and arrives as false.
    connect(m_rbStandard, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_syncing)
            SetStandardList(on);
    });
    connect(m_cboSeparator, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_syncing)
            Generate(m_cboSeparator);
    });
}

void TFrmRandomPassword::SyncControls()
{
    // Without the flag, a stored value beyond a bar's range would come back as a user's change: 15
    // digits would be cut to 10 by the bar, and SetDigits(10) would store that and make a new
    // password.
    m_syncing = true;
    m_tbLength->setValue(m_length);
    m_chkDiceware->setChecked(m_diceware);
    m_tbDigits->setValue(m_digits);
    m_tbSymbols->setValue(m_symbols);
    m_chkAvoidAmbiguous->setChecked(m_avoidAmbiguous);
    m_chkAllowRepeats->setChecked(m_allowRepeats);
    m_rbStandard->setChecked(m_standardList);
    m_rbExtended->setChecked(!m_standardList);
    m_lblPosition->setText(QString::number(m_length));
    m_lblDigitsCount->setText(QString::number(m_digits));
    m_lblSymbolsCount->setText(QString::number(m_symbols));
    // Cleared, not restored to an earlier value, so this method must not be called from within
    // another stretch that relies on the flag.
    m_syncing = false;
}

void TFrmRandomPassword::ShowModePanel()
{
    m_pnlDiceware->setVisible(m_diceware);
    m_pnlGenerate->setVisible(!m_diceware);
}

char TFrmRandomPassword::Separator() const
{
    return GetSeparator(m_cboSeparator->currentIndex());
}

QString TFrmRandomPassword::Password() const
{
    const QString text = m_edtPassword->ReadText();
    // Built from pointer and length to force a separate buffer. A plain copy would share the
    // edit's buffer and turn to zeroes when Generate or the destructor wipes it.
    return QString(text.constData(), text.size());
}

ISecureStringW TFrmRandomPassword::SecurePassword() const
{
    // The temporary text lives until the end of the whole expression, so the view stays valid
    // during the call.
    return NewSecureStringW(QStringView(m_edtPassword->ReadText()));
}

void TFrmRandomPassword::Generate(QObject* sender)
{
    m_lblPosition->setText(QString::number(m_length));
    // Typed text is kept and only rated; every other sender, including a null one, gets a new
    // password.
    if (sender != m_edtPassword) {
        ISecureStringA password;
        if (!m_diceware)
            password = GeneratePassword(m_length, m_digits, m_symbols, m_allowRepeats, m_avoidAmbiguous);
        else if (m_standardList)
            password = GenerateDiceware(m_length, Separator());
        else
            password = GenerateDicewareExtended(m_length, Separator());
        // These two share the old buffers and so keep them alive through the write; otherwise they
        // could be freed before they are zeroed.
        const QString replaced = m_edtPassword->ReadText();
        const QString drawn = m_edtPassword->displayText();
        m_edtPassword->WriteText(QString::fromUtf8(QByteArrayView(password->Text())));
        // Equal pointers mean that the edit still uses the old buffer, as can happen when the text
        // did not change. Wiping it then would blank the current password.
        if (m_edtPassword->ReadText().constData() != replaced.constData()) {
            WipeShownPassword(replaced);
            WipeShownPassword(drawn);
        }
    }
    const int score = GetPasswordStrength(SecureStringWToA(SecurePassword())->Text().view());
    // The bar takes 0 to 100 only, while lmScore keeps the score as it came: 120 would fill the
    // bar at 100, and the tooltip would read 120%.
    m_pbStrength->setValue(std::clamp(score, 0, 100));
    m_pbStrength->setProperty("lmScore", score);
    m_pnlDescription->setText(GetStrengthRating(score));
    ColourStrengthBar();
    // Comes last, so a handler finds the password, bar and rating in agreement.
    if (OnGenerate)
        OnGenerate(this);
}

void TFrmRandomPassword::ColourStrengthBar()
{
    // Reads the stored score, so the colour can be renewed without rating the password again.
    // Before the first Generate the property is unset and counts as 0.
    const int score = m_pbStrength->property("lmScore").toInt();
    // The lm:: is required: inside the class the plain name finds this method, which takes no
    // arguments.
    lm::ColourStrengthBar(m_pbStrength, score);
    m_pbStrength->setToolTip(QStringLiteral("%1%").arg(score));
}

void TFrmRandomPassword::SetLength(int value)
{
    if (value == m_length)
        return;
    m_length = value;
    // Only the current mode's length is written: moving the bar to 6 with diceware on leaves the
    // other length as it was. Generate refreshes the number beside the bar.
    m_settings->WriteInteger(m_diceware ? siDicewareLength : siGenerateLength, value);
    Generate(m_tbLength);
}

// The mode field changes first, because ShowModePanel and Generate choose by it. With stored
// lengths of 20 for passwords and 5 for passphrases, switching diceware on loads 5 and moves the
// bar there, and the 20 stays stored for the way back.
void TFrmRandomPassword::SetDiceware(bool value)
{
    if (value == m_diceware)
        return;
    m_diceware = value;
    m_settings->WriteBool(siDiceware, value);
    ShowModePanel();
    // The other mode keeps its own length; moving the bar to it is no change of length.
    m_length = m_settings->ReadInteger(value ? siDicewareLength : siGenerateLength);
    SyncControls();
    Generate(m_chkDiceware);
}

void TFrmRandomPassword::SetStandardList(bool value)
{
    if (value == m_standardList)
        return;
    m_standardList = value;
    m_settings->WriteBool(siDicewareSimple, value);
    SyncControls();
    Generate(m_rbStandard);
}

// Follows the pattern of the other setters: an equal value returns at once, so the current
// password is not replaced for nothing. The value is stored before Generate, so an OnGenerate
// handler already reads the new setting.
void TFrmRandomPassword::SetDigits(int value)
{
    if (value == m_digits)
        return;
    m_digits = value;
    m_settings->WriteInteger(siGenerateDigits, value);
    SyncControls();
    Generate(m_tbDigits);
}

void TFrmRandomPassword::SetSymbols(int value)
{
    if (value == m_symbols)
        return;
    m_symbols = value;
    m_settings->WriteInteger(siGenerateSymbols, value);
    SyncControls();
    Generate(m_tbSymbols);
}

void TFrmRandomPassword::SetAvoidAmbiguous(bool value)
{
    if (value == m_avoidAmbiguous)
        return;
    m_avoidAmbiguous = value;
    m_settings->WriteBool(siAvoidAmbiguous, value);
    SyncControls();
    Generate(m_chkAvoidAmbiguous);
}

void TFrmRandomPassword::SetAllowRepeats(bool value)
{
    if (value == m_allowRepeats)
        return;
    m_allowRepeats = value;
    m_settings->WriteBool(siAllowRepeats, value);
    SyncControls();
    Generate(m_chkAllowRepeats);
}

// Wraps the two list captions to the width of their buttons and moves everything below them down
// to fit. It measures with the fonts of the moment, so a later change of font or width needs
// another call.
void TFrmRandomPassword::FitCaptions()
{
    for (QRadioButton* radio : {m_rbStandard, m_rbExtended}) {
        QStyleOptionButton option;
        option.initFrom(radio);
        const int check = radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, radio) +
                          radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, radio);
        // The caption gets what the round indicator and its gap leave of the button's width.
        const int room = radio->width() - check;
        const QFontMetrics metrics(radio->font());
        // A caption too long for one line takes two, so none of it is lost.
        const QString text = WrapCaption(radio->property("lmCaption").toString(), [&](const QString& line) {
            return metrics.horizontalAdvance(line) <= room;
        });
        radio->setText(text);
        // With a line spacing of 15, one line needs 19 and gets the minimum of 20, and two lines
        // get 34.
        radio->resize(radio->width(), std::max(20, int(text.count(u'\n') + 1) * metrics.lineSpacing() + 4));
    }
    m_rbExtended->move(m_rbExtended->x(), m_rbStandard->geometry().bottom() + 1 + 4);
    // With both captions on one line the second button ends at 43, which gives 54, the place set
    // in BuildControls. If the first takes 34, the second starts at 38 and the separator row moves
    // to 68.
    const int separatorTop = std::max(54, m_rbExtended->geometry().bottom() + 1 + 10);
    m_cboSeparator->move(m_cboSeparator->x(), separatorTop);
    if (QWidget* label = m_pnlDiceware->findChild<QWidget*>(QStringLiteral("lblSeparator")))
        label->move(label->x(), separatorTop + 4);
    // Picks the first separator if none is chosen yet; before that, Separator() passes -1 on. The
    // flag keeps this from replacing the password, and an existing choice is left alone.
    if (m_cboSeparator->currentIndex() < 0) {
        m_syncing = true;
        m_cboSeparator->setCurrentIndex(0);
        m_syncing = false;
    }
}

void TFrmRandomPassword::CopyClick()
{
    GetLmClipboard().SetText(QStringView(m_edtPassword->ReadText()));
}

} // namespace lm
