/*
 * Answers questions about the machine the program runs on. Two answers are constant here; the
 * virtual machine check reads four DMI strings from a folder into one struct and then looks for
 * known vendor words in them. No state is kept, so each call reads the files again.
 */
#include "foundation/uEnvironment.h"

#include <QFile>

namespace lm {

namespace {

struct TDmi
{
    QString SysVendor;
    QString ProductName;
    QString BoardVendor;
    QString BiosVendor;
};

// A missing or unreadable file gives an empty string, which matches no word in Has. The trim
// removes the line end that the kernel puts after the value.
QString ReadDmiValue(const QString& folder, const char* name)
{
    QFile file(folder + u'/' + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

TDmi ReadDmi(const QString& folder)
{
    return {ReadDmiValue(folder, "sys_vendor"), ReadDmiValue(folder, "product_name"),
            ReadDmiValue(folder, "board_vendor"), ReadDmiValue(folder, "bios_vendor")};
}

bool Has(const QString& value, const char* word)
{
    return value.contains(QLatin1StringView(word), Qt::CaseInsensitive);
}

} // namespace

bool IsWine()
{
    return false;
}

bool GetWineVersion(QString& version)
{
    version = QStringLiteral("Unknown");
    return IsWine();
}

bool DetectVirtualMachine(QString& name, const QString& dmiFolder)
{
    const TDmi dmi = ReadDmi(dmiFolder);
    const char* found = nullptr;
    // The first match wins. The Microsoft vendor alone is not enough, since physical machines
    // carry it too: with any product name lacking "Virtual Machine" that branch fails.
    if (Has(dmi.SysVendor, "Parallels") || Has(dmi.ProductName, "Parallels") ||
        Has(dmi.BoardVendor, "Parallels"))
        found = "Parallels";
    else if (Has(dmi.SysVendor, "VMware") || Has(dmi.ProductName, "VMware") || Has(dmi.BiosVendor, "VMware"))
        found = "VMWare";
    else if (Has(dmi.SysVendor, "Microsoft Corporation") && Has(dmi.ProductName, "Virtual Machine"))
        found = "Virtual PC";
    else if (Has(dmi.ProductName, "VirtualBox") || Has(dmi.SysVendor, "innotek") ||
             Has(dmi.BiosVendor, "innotek"))
        found = "Virtual Box";
    name = QLatin1StringView(found ? found : "Native");
    return found != nullptr;
}

bool IsWindowsXP()
{
    return false;
}

} // namespace lm
