/*
 * Keeps two atomic flags for the whole process and makes the broker client decide again whenever
 * they are set.
 */
#include "foundation/uProcessKind.h"

#include "foundation/uBroker.h"

#include <atomic>

namespace lm {

namespace {

std::atomic<bool> g_internetExplorer{false};
std::atomic<bool> g_protectedMode{false};

} // namespace

void SetInternetExplorerProcess(bool internetExplorer, bool protectedMode)
{
    g_internetExplorer.store(internetExplorer);
    g_protectedMode.store(protectedMode);
    // Follows both stores, so that a new decision finds the new values.
    ResetBrokerDecision();
}

bool IsInternetExplorerProcess()
{
    return g_internetExplorer.load();
}

bool IsIEProtectedModeProcess()
{
    return g_internetExplorer.load() && g_protectedMode.load();
}

} // namespace lm
