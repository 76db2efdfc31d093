// The unlock window of the save road: the master password to save the login, and a switch to
// another recent vault.
#pragma once

#include "agent/app/fAutoSaveBase.h"
#include "platform/win/WinTypes.h"

class QMenu;

namespace lm {

// The main program's message for a vault the agent switched to.
inline constexpr UINT LM_VAULT_SWITCHED = 0x8012;

class TFrmAutoSave1 : public TFrmAutoSaveBase
{
    Q_OBJECT

  public:
    // Shown modally; the caller owns it.
    TFrmAutoSave1(quintptr owner, const TJSONObject* secureContents, const QString& title,
                  const QString& urls, TKeychain* vault, TAutoSaveServices services);

    // "Unlock": true when the vault is unlocked and the window closes with OK.
    bool UnlockVault();
    // The recent vaults, the open one first and checked.
    QMenu* MRUMenu() { return pmMRU; }
    void FillMRU();
    void SwitchVault(const QString& path);

    // Tells the main program; the default finds its window and sends the path in an atom.
    std::function<void(const QString& path)> OnVaultSwitched;

  private:
    QPushButton* btnMRU;
    QMenu* pmMRU;
};

} // namespace lm
