// The password generator frame: a fresh password with its strength, and the generator's
// options, each stored in the settings as soon as it changes. The item editors embed it and
// the generator dialog hosts it alone.
#pragma once

#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "ui/uEdit.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QRadioButton;
class QSlider;

namespace lm {

class TBitBtn;
class TSpeedButton;

// Where the frame keeps its options; the registry's settings unless a test gives others.
class IGeneratorSettings
{
  public:
    virtual ~IGeneratorSettings() = default;
    virtual int ReadInteger(TSettingIndex number) = 0;
    virtual bool ReadBool(TSettingIndex number) = 0;
    virtual void WriteInteger(TSettingIndex number, int value) = 0;
    virtual void WriteBool(TSettingIndex number, bool value) = 0;
};
std::unique_ptr<IGeneratorSettings> NewRegistryGeneratorSettings();

class TFrmRandomPassword : public QWidget
{
    Q_OBJECT
  public:
    explicit TFrmRandomPassword(QWidget* parent = nullptr,
                                std::unique_ptr<IGeneratorSettings> settings = nullptr);
    ~TFrmRandomPassword() override;

    // The widget that sent the change; the password edit re-scores without replacing the text.
    void Generate(QObject* sender = nullptr);
    // A copy of its own, for the caller to clear; the edit's text is zeroed when it goes.
    QString Password() const;
    ISecureStringW SecurePassword() const;

    bool Diceware() const { return m_diceware; }
    bool StandardList() const { return m_standardList; }
    int Length() const { return m_length; }
    int Digits() const { return m_digits; }
    int Symbols() const { return m_symbols; }
    bool AvoidAmbiguous() const { return m_avoidAmbiguous; }
    bool AllowRepeats() const { return m_allowRepeats; }
    char Separator() const;

    void SetLength(int value);
    void SetDiceware(bool value);
    void SetStandardList(bool value);
    void SetDigits(int value);
    void SetSymbols(int value);
    void SetAvoidAmbiguous(bool value);
    void SetAllowRepeats(bool value);

    // Elides the diceware radio captions that do not fit; selects the first separator when
    // none is.
    void FitCaptions();
    // Colours the strength bar for its score.
    void ColourStrengthBar();

    // Called after every generation and re-scoring.
    std::function<void(TFrmRandomPassword* sender)> OnGenerate;

    TSpeedButton* AdvancedButton() const { return m_btnAdvanced; }

  private:
    void BuildControls();
    void ShowModePanel();
    void CopyClick();
    void SyncControls();

    std::unique_ptr<IGeneratorSettings> m_settings;
    bool m_diceware = false;
    bool m_standardList = true;
    int m_length = 16;
    int m_digits = 2;
    int m_symbols = 0;
    bool m_avoidAmbiguous = false;
    bool m_allowRepeats = true;
    bool m_syncing = false;

    TTntEdit* m_edtPassword = nullptr;
    TSpeedButton* m_btnRefresh = nullptr;
    QLabel* m_lblStrength = nullptr;
    QProgressBar* m_pbStrength = nullptr;
    QLabel* m_pnlDescription = nullptr;
    TBitBtn* m_btnCopy = nullptr;
    QLabel* m_lblLength = nullptr;
    QSlider* m_tbLength = nullptr;
    QLabel* m_lblPosition = nullptr;
    QCheckBox* m_chkDiceware = nullptr;
    QGroupBox* m_gbAdvanced = nullptr;
    TSpeedButton* m_btnAdvanced = nullptr;
    QWidget* m_pnlGenerate = nullptr;
    QSlider* m_tbDigits = nullptr;
    QSlider* m_tbSymbols = nullptr;
    QLabel* m_lblDigitsCount = nullptr;
    QLabel* m_lblSymbolsCount = nullptr;
    QCheckBox* m_chkAvoidAmbiguous = nullptr;
    QCheckBox* m_chkAllowRepeats = nullptr;
    QWidget* m_pnlDiceware = nullptr;
    QRadioButton* m_rbStandard = nullptr;
    QRadioButton* m_rbExtended = nullptr;
    QComboBox* m_cboSeparator = nullptr;
};

} // namespace lm
