#include "agent/app/uBrowserWindows.h"

#include <QString>

namespace lm {

namespace {

struct TBrowserClass
{
    const char16_t* className;
    quint8 kind;
};

// The class names the browsers of this desktop give their main windows; Safari has none here.
constexpr TBrowserClass kBrowserClasses[] = {
    {u"firefox", 2},
    {u"firefox-esr", 2},
    {u"chromium", 3},
    {u"google-chrome", 3},
};

} // namespace

quint8 BrowserKindOfClass(QStringView className)
{
    for (const TBrowserClass& entry : kBrowserClasses)
        if (className.compare(QStringView(entry.className), Qt::CaseInsensitive) == 0)
            return entry.kind;
    return 0;
}

quint8 BrowserKindOfWindow(TXWindow window)
{
    if (window == 0)
        return 0;
    const QString className = GetClassName(window);
    return className.isEmpty() ? 0 : BrowserKindOfClass(className);
}

TXWindow FindBrowserWindow(quint8 kind)
{
    if (kind == 0)
        return 0;
    const std::vector<TTopWindow> windows = GetTopWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->Visible && BrowserKindOfClass(it->ClassName) == kind)
            return it->Id;
    return 0;
}

} // namespace lm
