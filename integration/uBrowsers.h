// Removal of the older browser extensions: the unpacked Chrome extension of the program's own
// Chrome folder, product extensions of an older generation, and the old Firefox add-on with
// its toolbar button. Browser files are edited only while the browser is closed, and written
// back only when something was removed.
#pragma once

#include <QString>

#include <functional>

namespace lm {

// Asked while a browser holds its files: true to try again, false to give up.
using TRetryPrompt = std::function<bool(const QString& message)>;

inline constexpr char kOldChromeExtensionId[] = "blahkpjnmaflmmdpieeemenfnlhhimgn";
inline constexpr char kOldFirefoxAddonId[] = "lockmere-toolbar@tervalon.com";
inline constexpr char kFirefoxToolbarButton[] = "TervaLmButton";
inline constexpr char kFirefoxNavBar[] = "chrome://browser/content/browser.xul#nav-bar";

// The main program's folder followed by "Chrome".
QString GetProgramChromeFolder();

// Chrome's Preferences edits of the old extension, done in the JSON model.
class TChromeNPAPI
{
  public:
    explicit TChromeNPAPI(TRetryPrompt prompt = {});
    // The toolbar entry whose settings' path is the program's Chrome folder, else the
    // built-in identifier.
    QString GetOldExtensionId();
    // True when the current profile's Preferences lost the extension and was written.
    bool RemoveOldExtension();
    QString GetChromeVersion();

  private:
    TRetryPrompt m_prompt;
};

bool IsOldChromeExtensionInstalled();
bool RemoveOldChromeExtension(const TRetryPrompt& prompt);
// Removes the extension's settings member and its toolbar entry from a profile's
// Preferences; true when the file was changed and written.
bool RemoveChromeExtensionFromPreferences(const QString& profileFolder, const QString& extensionId);
bool IsOldFirefoxAddonInstalled();
// Cleans every profile; false when the user gave up on a running Firefox.
bool RemoveOldFirefoxAddon(const TRetryPrompt& prompt);
// Drops the button from the nav-bar's "currentset"; true when the file was saved.
bool RemoveFirefoxToolbarButton(const QString& localStorePath, const QString& buttonId);

} // namespace lm
