/*
 * Ties desktop windows to known browsers by comparing window classes with one fixed table. A
 * single window is classified by reading its class and looking it up; the search for a browser's
 * window puts the same lookup to the list of top-level windows. Kind 0 means no known browser in
 * both directions.
 */
#include "agent/app/uBrowserWindows.h"

#include <QString>

namespace lm {

namespace {

// Safari has none here.
constexpr TKnownBrowser kKnownBrowsers[] = {
    {u"chromium", u"chromium", 3},
    {u"google-chrome-stable", u"google-chrome", 3},
    {u"google-chrome-beta", u"google-chrome-beta", 3},
    {u"brave-browser", u"brave-browser", 3},
    {u"vivaldi-stable", u"vivaldi-stable", 3},
    {u"opera-stable", u"opera", 3},
    {u"yandex-browser-stable", u"yandex-browser", 3},
    {u"microsoft-edge-stable", u"microsoft-edge", 3},
    {u"firefox-esr", u"firefox-esr", 2},
    {u"firefox", u"firefox", 2},
    {u"waterfox", u"waterfox", 2},
};

} // namespace

std::span<const TKnownBrowser> KnownBrowsers()
{
    return kKnownBrowsers;
}

quint8 BrowserKindOfClass(QStringView className)
{
    for (const TKnownBrowser& entry : kKnownBrowsers)
        if (className.compare(QStringView(entry.windowClass), Qt::CaseInsensitive) == 0)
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
    // Unknown classes also give kind 0, so without this test the search would return some
    // unrelated visible window.
    if (kind == 0)
        return 0;
    const std::vector<TTopWindow> windows = GetTopWindows();
    // Walked from the back: the last entry of the list counts as the topmost.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->Visible && BrowserKindOfClass(it->ClassName) == kind)
            return it->Id;
    return 0;
}

} // namespace lm
