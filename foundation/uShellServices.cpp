/*
 * Keeps one owned service in a function-local static and falls back to a static null object;
 * installing another destroys the previous one, ending references to it.
 */
#include "foundation/uShellServices.h"

namespace lm {

namespace {

std::unique_ptr<IShellServices>& Installed()
{
    static std::unique_ptr<IShellServices> services;
    return services;
}

} // namespace

IShellServices& ShellServices()
{
    static TNullShellServices null;
    auto& installed = Installed();
    return installed ? *installed : null;
}

void SetShellServices(std::unique_ptr<IShellServices> services)
{
    Installed() = std::move(services);
}

} // namespace lm
