// Opera: its program on PATH (or App Paths) and the product's extension in its folder.
#pragma once

#include <QString>

namespace lm {

class TOpera
{
  public:
    TOpera() = delete;
    static QString GetExePath();
    static bool IsInstalled();
    static QString GetVersion();
    static QString GetExtensionsFolder();
    static QString GetExtensionVersion();
    static bool IsExtensionInstalled();
};

} // namespace lm
