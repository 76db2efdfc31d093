// The helper's side of a fill request: from request 7 received (texts taken from their atoms,
// fill data opened under the session key) to the page filled, against the bare fill of the
// same page. Target: median under 20 ms.
#include "bench/BenchTiming.h"
#include "foundation/uSecret.h"
#include "iehelper/com/uJSE4.h"
#include "iehelper/uFillPage.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace lm;

const QByteArray kPage = [] {
    QByteArray page = "<html><body><form id=search action=/s><input name=q></form>";
    for (int i = 0; i < 40; ++i)
        page += "<div><a href=/p" + QByteArray::number(i) + ">link</a><input name=x" + QByteArray::number(i) +
                "></div>";
    return page +
           "<form id=login method=post><input id=user name=user><input id=pass name=pass type=password>"
           "<input type=submit></form></body></html>";
}();
const QString kData = R"({"fields":[{"name":"user","value":"alice","type":"T","designation":"username"},)"
                      R"({"name":"pass","value":"s3cret","type":"P","designation":"password"}]})";
const QString kOvv = R"({"title":"Bank","url":"http://bank.example/login"})";

std::unique_ptr<IWebBrowser2> Open()
{
    auto browser = std::make_unique<IWebBrowser2>();
    browser->LoadPage(QUrl("http://bank.example/login"), kPage);
    return browser;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kRounds = 200;
    TLmDOM dom;
    std::unique_ptr<IWebBrowser2> browser = Open();
    TLmJSE4 link([&]() -> TLmDOM& { return dom; }, [&](bool) { return browser.get(); });
    // A fresh page each round; loading it is not timed.
    auto median = [&](auto&& step) {
        std::vector<double> times;
        for (int i = 0; i < kRounds; ++i) {
            browser = Open();
            times.push_back(bench::Ms(step));
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double bare =
        median([&] { FillPage(browser.get(), dom, kOvv, NewSecureStringA(kData.toUtf8()), "{}"); });
    const double request = median([&] {
        TAgentRequest r = MakeAgentRequest(kAgentFill, 3);
        const auto a = SetAgentArgText(r.Args[0], kOvv);
        const auto b = SetAgentArgText(r.Args[1], kData);
        const auto c = SetAgentArgText(r.Args[2], "{}");
        link.HandleFillLogin(browser.get(), r);
    });
    bool filled = false;
    for (IHTMLElement* e : browser->TopDocument()->all())
        filled = filled || (e->RawAttribute(u"id") == u"user" && e->value() == u"alice");
    // The hand-over of the three texts alone.
    const double handOver = median([&] {
        TAgentRequest r = MakeAgentRequest(kAgentFill, 3);
        const auto a = SetAgentArgText(r.Args[0], kOvv);
        const auto b = SetAgentArgText(r.Args[1], kData);
        const auto c = SetAgentArgText(r.Args[2], "{}");
        for (int i = 0; i < 3; ++i)
            GetAgentArgText(r.Args[size_t(i)]);
    });
    // Opening one layer under a session key, which a connected link adds to the request.
    Crypt2 crypt;
    const QString key = QStringLiteral("k").repeated(44);
    const QString sealed = EncryptSecretWithCrypt(crypt, kData, key, 1);
    const double open = bench::MedianMs([&] { DecryptSecretWithCrypt(crypt, sealed, key, 1); }, kRounds);
    std::printf("bare fill: median %.3f ms\n", bare);
    std::printf("text hand-over of the three slots (atoms, mapping): median %.3f ms\n", handOver);
    std::printf("request 7 to filled: median %.3f ms (ratio %.2f), opening the data: %.3f ms, "
                "total %.3f ms (target < 20 ms)%s\n",
                request, bare > 0 ? request / bare : 0.0, open, request + open,
                filled ? "" : " [not filled]");
    return 0;
}
