// Stands for the browser host in the protected-mode test: built as "iexplore", so that the
// helper object attaches, it sites one helper on a tab of a host that runs in protected mode
// (with "-protected") or not, then writes a registry value through the broker client, as any
// helper write goes, and prints "written" or "failed".
#include "foundation/uBroker.h"
#include "iehelper/com/uBHO.h"
#include "platform/ie/host/IeHelperSite.h"

#include <QApplication>

#include <cstdio>

using namespace lm;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool protectedMode = QCoreApplication::arguments().contains(QStringLiteral("-protected"));
    IWebBrowser2 browser;
    ComPtr<TBrowserTabRegistry> tabs(new TBrowserTabRegistry(nullptr, protectedMode));
    ComPtr<TBrowserSite> site(new TBrowserSite(&browser, tabs.Get()));
    ComPtr<IObjectWithSite> helper(new TLmBrowserHelperObject);
    if (FAILED(helper->SetSite(static_cast<IServiceProvider*>(site.Get()))))
        return 2;
    const bool written = BrokerWriteInteger(QStringLiteral("Software\\Tervalon\\Lockmere"),
                                            QStringLiteral("ProtectedProbe"), 7);
    std::printf("%s\n", written ? "written" : "failed");
    helper->SetSite(nullptr);
    site->Detach();
    return 0;
}
