// The main program's loop sites whose rows are in the integration room's table of service
// windows: they show only with the real integration services. That table proves each row
// reaches its site; the shell's table of loop sites counts them as rows.
#pragma once

#include "platform/vcl/VclLoopSites.h"

namespace lm::test {

inline constexpr TLoopSite kIntegrationTableSites[] = {
    TLoopSite::ImportColumns,        TLoopSite::WiFiSync,
    TLoopSite::WiFiSyncPassword,     TLoopSite::RestoreMode,
    TLoopSite::SafetyBackupQuestion, TLoopSite::SecureDesktopLogin,
};

} // namespace lm::test
