// Parse and write speed of the JSON tree on a generated vault-like document of about 10 MB:
// band-file records (uuid keys, base64 envelopes, times) and decrypted item details
// (fields, notes with escapes and non-ASCII text, URLs, tags).
//
//   bench_json                      runs the benchmarks, then the checks below
//   bench_json --write-json=PATH    writes the document to PATH (to time other readers on it)
//
// The checks time parsing, freeing and writing in pairs, the two of a pair one right after the
// other in alternating order, and judge the median of the pairs' ratios, so that load on the
// machine falls on both sides alike: freeing a parsed tree must take less than parsing it, and,
// when RapidJSON's headers are installed (Debian's rapidjson-dev), writing at most 1.2 times
// RapidJSON's writer on the same document. Parsing and freeing are shown against it too.
#include "foundation/uJSONParser.h"

#include <QFile>

#include <benchmark/benchmark.h>

#if __has_include(<rapidjson/document.h>)
#define LM_BENCH_RAPIDJSON 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace lm;

namespace {

class VaultGen
{
  public:
    QByteArray Document(qsizetype targetSize)
    {
        TJSONObject root;
        qsizetype size = 0;
        for (int i = 0; size < targetSize; ++i) {
            std::unique_ptr<TJSONObject> item = i % 2 ? Details() : BandRecord();
            size += JSONToText(item.get()).size() + 36;
            SetJSONValue(&root, Hex(32), std::move(item), false);
        }
        SortJSONObject(&root);
        return JSONToText(&root);
    }

  private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    QByteArray Hex(int n)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        QByteArray s(n, Qt::Uninitialized);
        for (char& c : s)
            c = kDigits[Pick(16)];
        return s;
    }

    QByteArray Base64(int bytes)
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        QByteArray s(qsizetype(bytes + 2) / 3 * 4, Qt::Uninitialized);
        for (char& c : s)
            c = kAlphabet[Pick(64)];
        return s;
    }

    QString Words(int count)
    {
        static const char16_t* const kWords[] = {
            u"bank",   u"login", u"Zürich", u"mail", u"€uro",    u"café",   u"\"quoted\"", u"path\\to",
            u"line\n", u"tab\t", u"😀",      u"東京", u"account", u"server", u"notes",      u"/slash/"};
        QString s;
        for (int i = 0; i < count; ++i) {
            if (i)
                s += u' ';
            s += QStringView(kWords[Pick(16)]);
        }
        return s;
    }

    std::unique_ptr<TJSONObject> BandRecord()
    {
        auto r = std::make_unique<TJSONObject>();
        SetJSONString(r.get(), "category", QByteArray::number(1 + Pick(120)).rightJustified(3, '0'), false);
        SetJSONInt64(r.get(), "created", 1400000000 + Pick(300000000));
        SetJSONString(r.get(), "d", Base64(600 + Pick(2400)), false);
        SetJSONString(r.get(), "hmac", Base64(32), false);
        SetJSONString(r.get(), "k", Base64(112), false);
        SetJSONString(r.get(), "o", Base64(150 + Pick(400)), false);
        SetJSONInt64(r.get(), "tx", 1400000000 + Pick(300000000));
        SetJSONBoolean(r.get(), "trashed", Pick(10) == 0);
        SetJSONInt64(r.get(), "updated", 1400000000 + Pick(300000000));
        SetJSONString(r.get(), "uuid", Hex(32), false);
        return r;
    }

    std::unique_ptr<TJSONObject> Field(const char* name, const char* type, QStringView value)
    {
        auto f = std::make_unique<TJSONObject>();
        SetJSONString(f.get(), "designation", name, false);
        SetJSONString(f.get(), "name", name, false);
        SetJSONString(f.get(), "type", type, false);
        SetJSONWideString(f.get(), "value", value, false);
        return f;
    }

    std::unique_ptr<TJSONObject> Details()
    {
        auto fields = std::make_unique<TJSONArray>();
        fields->Add(Field("username", "T", Words(1)));
        fields->Add(Field("password", "P", QString::fromLatin1(Base64(12))));
        auto urls = std::make_unique<TJSONArray>();
        for (int i = Pick(3); i >= 0; --i) {
            auto u = std::make_unique<TJSONObject>();
            SetJSONString(u.get(), "label", "website", false);
            SetJSONString(u.get(), "url", "https://www.example.com/login?next=%2Faccount&id=" + Hex(8),
                          false);
            urls->Add(std::move(u));
        }
        auto contents = std::make_unique<TJSONObject>();
        SetJSONValue(contents.get(), "fields", std::move(fields), false);
        SetJSONWideString(contents.get(), "notesPlain", Words(20 + Pick(120)), false);
        SetJSONValue(contents.get(), "URLs", std::move(urls), false);
        auto tags = std::make_unique<TJSONArray>();
        for (int i = Pick(4); i > 0; --i)
            tags->Add(std::make_unique<TJSONString>(Words(1), false));

        auto item = std::make_unique<TJSONObject>();
        SetJSONInt64(item.get(), "createdAt", 1400000000 + Pick(300000000));
        SetJSONString(item.get(), "location", "https://www.example.com/", false);
        SetJSONValue(item.get(), "secureContents", std::move(contents), false);
        SetJSONValue(item.get(), "tags", std::move(tags), false);
        SetJSONWideString(item.get(), "title", Words(2), false);
        SetJSONString(item.get(), "typeName", "webforms.WebForm", false);
        SetJSONInt64(item.get(), "updatedAt", 1400000000 + Pick(300000000));
        SetJSONString(item.get(), "uuid", Hex(32), false);
        return item;
    }

    std::mt19937 m_rng{20240501};
};

const QByteArray& Document()
{
    static const QByteArray doc = VaultGen().Document(qsizetype(10) * 1000 * 1000);
    return doc;
}

void BM_ParseJSON(benchmark::State& state, bool wipe)
{
    const QByteArray& doc = Document();
    for (auto _ : state) {
        std::unique_ptr<TJSONValue> tree = ParseJSONValue(doc, wipe);
        benchmark::DoNotOptimize(tree.get());
        state.PauseTiming(); // freeing the tree is not parsing
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

void BM_FreeTree(benchmark::State& state)
{
    const QByteArray& doc = Document();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TJSONValue> tree = ParseJSONValue(doc);
        state.ResumeTiming();
        tree.reset();
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

void BM_WriteJSON(benchmark::State& state)
{
    const QByteArray& doc = Document();
    const std::unique_ptr<TJSONValue> tree = ParseJSONValue(doc);
    for (auto _ : state) {
        QByteArray text = JSONToText(tree.get());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

BENCHMARK_CAPTURE(BM_ParseJSON, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseJSON, wiped, true)->Unit(benchmark::kMillisecond);
// The writer alone, into storage that is already mapped: JSONToText less the kernel's work of
// handing a fresh output block its pages.
void BM_WriteBytes(benchmark::State& state)
{
    const QByteArray& doc = Document();
    const std::unique_ptr<TJSONValue> tree = ParseJSONValue(doc);
    QByteArray out(tree->EstimatedSize(), '\0');
    for (auto _ : state) {
        const qsizetype size = tree->EstimatedSize();
        char* end = tree->WriteBytes(out.data());
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}

BENCHMARK(BM_FreeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytes)->Unit(benchmark::kMillisecond);

// --- the checks ---

using TClock = std::chrono::steady_clock;

// Seconds that `work` takes; `prepare` runs before the clock starts.
double Time(const std::function<void()>& prepare, const std::function<void()>& work)
{
    prepare();
    const TClock::time_point start = TClock::now();
    work();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct TSide
{
    std::function<void()> prepare;
    std::function<void()> work;
};

// The median over the rounds of a's time over b's, each round timing both, in turn first.
double PairRatio(const TSide& a, const TSide& b, int rounds = 15)
{
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double ta, tb;
        if (round % 2 == 0) {
            ta = Time(a.prepare, a.work);
            tb = Time(b.prepare, b.work);
        } else {
            tb = Time(b.prepare, b.work);
            ta = Time(a.prepare, a.work);
        }
        ratios.push_back(ta / tb);
    }
    return Median(ratios);
}

// Our tree through its three steps; each side frees what it does not time.
struct TOurs
{
    std::unique_ptr<TJSONValue> tree;
    QByteArray text;

    TSide Parse()
    {
        return {[this] { tree.reset(); }, [this] { tree = ParseJSONValue(Document()); }};
    }
    TSide Free()
    {
        return {[this] { tree = ParseJSONValue(Document()); }, [this] { tree.reset(); }};
    }
    TSide Write()
    {
        return {[this] {
                    text.clear();
                    if (!tree)
                        tree = ParseJSONValue(Document());
                },
                [this] { text = JSONToText(tree.get()); }};
    }
};

#if defined(LM_BENCH_RAPIDJSON)
struct TPeer
{
    std::unique_ptr<rapidjson::Document> tree;
    std::unique_ptr<rapidjson::StringBuffer> text;

    void ParseNow()
    {
        tree = std::make_unique<rapidjson::Document>();
        tree->Parse(Document().constData(), size_t(Document().size()));
    }
    TSide Parse()
    {
        return {[this] { tree.reset(); }, [this] { ParseNow(); }};
    }
    TSide Free()
    {
        return {[this] { ParseNow(); }, [this] { tree.reset(); }};
    }
    TSide Write()
    {
        return {[this] {
                    text.reset();
                    if (!tree)
                        ParseNow();
                },
                [this] {
                    text = std::make_unique<rapidjson::StringBuffer>();
                    rapidjson::Writer<rapidjson::StringBuffer> writer(*text);
                    tree->Accept(writer);
                }};
    }
};
#endif

// Prints each figure and returns whether every bound holds.
bool RunChecks()
{
    bool ok = true;
    TOurs ours;
    const double freeToParse = PairRatio(ours.Free(), ours.Parse());
    std::printf("freeing a parsed tree / parsing it: %.2f (bound: below 1)\n", freeToParse);
    ok = ok && freeToParse < 1.0;
#if defined(LM_BENCH_RAPIDJSON)
    TPeer peer;
    TOurs oursWrite; // kept apart, so that each side writes its own parsed tree
    peer.ParseNow();
    oursWrite.tree = ParseJSONValue(Document());
    peer.Write().work();
    if (!peer.text || peer.text->GetSize() != size_t(Document().size()) ||
        JSONToText(oursWrite.tree.get()) != Document()) {
        std::printf("the two writers do not give back the document\n");
        return false;
    }
    const double parse = PairRatio(ours.Parse(), peer.Parse());
    const double release = PairRatio(ours.Free(), peer.Free());
    const double write = PairRatio(oursWrite.Write(), peer.Write());
    std::printf("against RapidJSON %d.%d.%d, median of paired ratios: parse %.2f, free %.1f, "
                "write %.2f (bound: write at most 1.20)\n",
                RAPIDJSON_MAJOR_VERSION, RAPIDJSON_MINOR_VERSION, RAPIDJSON_PATCH_VERSION, parse, release,
                write);
    ok = ok && write <= 1.20;
#else
    std::printf("RapidJSON's headers are not installed: no comparison with a peer\n");
#endif
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    static const char kWriteFlag[] = "--write-json=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kWriteFlag, sizeof kWriteFlag - 1) == 0) {
            QFile file(QString::fromLocal8Bit(argv[i] + sizeof kWriteFlag - 1));
            const bool ok = file.open(QIODevice::WriteOnly) && file.write(Document()) == Document().size();
            return ok ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return RunChecks() ? 0 : 1;
}
