// What kind of process this is: the browser, and the browser's protected mode, in which file
// and registry work goes through the broker.
#pragma once

namespace lm {

// Set by the browser helper's own layer when it runs inside the browser, before any file or
// registry operation; the broker client then decides again.
void SetInternetExplorerProcess(bool internetExplorer, bool protectedMode);
bool IsInternetExplorerProcess();
bool IsIEProtectedModeProcess();

} // namespace lm
