// The page walker and the fill engine on a generated page of 5,000 inputs in 10 frames of the
// same site, the login form in the last frame. Target: each under 50 ms.
#include "iehelper/uFillPage.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr int kFrames = 10;
// The last frame's two login inputs are part of its 500, so the page holds 10 x 500 = 5,000
// inputs.
constexpr int kInputsPerFrame = 500;

struct TPage
{
    QByteArray Main;
    // Keyed by the absolute address of each frame, since Open() looks them up by the full URL the
    // loader asks for.
    std::map<QString, QByteArray> Frames;
};

const TPage& Page()
{
    // Built on the first call and kept until exit, so later calls cost nothing and references into
    // it stay valid.
    static const TPage page = [] {
        TPage p;
        p.Main = "<html><body><h1>Generated</h1>";
        for (int f = 0; f < kFrames; ++f) {
            p.Main += QString("<iframe src='/f%1'></iframe>").arg(f).toUtf8();
            QByteArray frame = "<html><body><form id=f" + QByteArray::number(f) + " action=/post>";
            const bool login = f == kFrames - 1;
            // The last frame gets 498 generated inputs, leaving room for the user and pass inputs
            // added after the loop.
            for (int i = 0; i < kInputsPerFrame - (login ? 2 : 0); ++i) {
                static const char* const types[] = {"text", "password", "checkbox", "email", "hidden"};
                // arg() replaces every occurrence of a marker: for i = 7 in frame 3 this gives
                // "Field 7", type checkbox (7 % 5 = 2), id f3_7, name n3_7.
                frame += QString("<div class=row><label>Field %1</label><input type=%2 id=f%3_%1 name=n%3_%1 "
                                 "onfocus='hint(%1)'></div>")
                             .arg(i)
                             .arg(types[i % 5])
                             .arg(f)
                             .toUtf8();
            }
            if (login)
                frame += "<input id=user name=user><input id=pass name=pass type=password>";
            frame += "</form></body></html>";
            p.Frames[QString("http://bank.example/f%1").arg(f)] = frame;
        }
        p.Main += "</body></html>";
        return p;
    }();
    return page;
}

std::unique_ptr<lm::IWebBrowser2> Open()
{
    auto browser = std::make_unique<lm::IWebBrowser2>();
    const auto& frames = Page().Frames;
    // The callback holds the frames by reference, which is sound because they live in the static
    // page; an address not in the map yields nullopt.
    browser->LoadPage(QUrl("http://bank.example/"), Page().Main, [&frames](const QUrl& url) {
        const auto it = frames.find(url.toString());
        return it == frames.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    });
    return browser;
}

void BM_GetInputElements(benchmark::State& state)
{
    auto browser = Open();
    lm::TLmDOM dom;
    for (auto _ : state) {
        const lm::THTMLElementList list = dom.GetInputElements(browser.get());
        // A walk that missed a frame would look fast, so a wrong count ends the run with an error.
        if (list.Count() != kFrames * kInputsPerFrame)
            state.SkipWithError("wrong count of inputs");
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_GetInputElements)->Unit(benchmark::kMillisecond);

void BM_FillPage(benchmark::State& state)
{
    // The names match the last frame's login inputs alone; generated ones are named like n9_0.
    const QByteArray data =
        R"({"fields":[{"name":"user","value":"alice","type":"T","designation":"username"},)"
        R"({"name":"pass","value":"s3cret","type":"P","designation":"password"}]})";
    std::unique_ptr<lm::IWebBrowser2> browser;
    for (auto _ : state) {
        // A fresh page each round; making it and freeing the last one are not timed.
        state.PauseTiming();
        // Freed before Open() runs, so two pages never exist at once.
        browser.reset();
        browser = Open();
        lm::TLmDOM dom;
        state.ResumeTiming();
        const lm::TLmFillResult r =
            lm::FillPage(browser.get(), dom, R"({"title":"Bank"})",
                         lm::NewSecureStringA(QByteArrayView(data)), R"({"autosubmit":true})");
        // PressEnter is expected because the options passed ask for autosubmit.
        if (!r.Success || !r.Filled || !r.PressEnter)
            state.SkipWithError("the fill failed");
    }
}
BENCHMARK(BM_FillPage)->Unit(benchmark::kMillisecond);

void BM_LoadPage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Open());
}
BENCHMARK(BM_LoadPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
