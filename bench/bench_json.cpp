// Parse and write speed of the JSON tree on a generated vault-like document of about 10 MB:
// band-file records (uuid keys, base64 envelopes, times) and decrypted item details
// (fields, notes with escapes and non-ASCII text, URLs, tags).
//
//   bench_json                      runs the benchmarks
//   bench_json --write-json=PATH    writes the document to PATH (to time other readers on it)
#include "foundation/uJSONParser.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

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
    return 0;
}
