// Listing and counting the 10,000 items of an lmvault vault (written by the test suite's python
// writer) without opening their details, against opening every overview envelope once; and
// reading one item's details. Fails unless a listing costs far less (under a third) than opening
// every overview.
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCount = 10000;
constexpr int kRounds = 7;

class TBenchVault : public lm::TKeychain
{
  public:
    explicit TBenchVault(const QString& path) { m_path = path; }
};

template <typename F> double Milliseconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Bench.lmvault"));
    QProcess writer;
    writer.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral(LM_SCRIPTS_DIR "/lmvault.py"), QStringLiteral("make"), folder,
                  QStringLiteral("1000"), QString::number(kCount)});
    writer.write("bench");
    writer.closeWriteChannel();
    if (!writer.waitForFinished(300000) || writer.exitCode() != 0) {
        std::printf("the python writer failed\n");
        return 1;
    }
    const QByteArray someUuid = writer.readAllStandardOutput().trimmed();

    TBenchVault vault(folder);
    lm::TKeychainFormat4 format(&vault);
    format.LoadKeysFile(folder + format.KeysFilePath());
    if (!format.Unlock(lm::NewSecureStringW(QStringView(u"bench")))) {
        std::printf("the vault does not unlock\n");
        return 1;
    }
    const QString data = folder + format.DataFolder();
    QList<QByteArray> texts;
    QStringList names;
    for (const QString& name : QDir(data).entryList({QStringLiteral("band_*.js")}, QDir::Files)) {
        names << name;
        texts << lm::ReadFileText(data + name);
    }

    size_t listed = 0;
    auto list = [&] {
        lm::TLmOverviews overviews;
        int counted = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            format.CollectOverviews(names[i], texts[i], overviews, 0);
            counted += format.CountItemsInText(texts[i], false) + format.CountKindInText(1, true, texts[i]);
        }
        listed = overviews.size();
        return counted;
    };
    auto openEvery = [&] {
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
        int opened = 0;
        for (const QByteArray& text : texts) {
            const lm::TScriptFile band = lm::ParseScriptFile(text);
            for (qsizetype i = 0; i < band.Object->Count(); ++i) {
                const auto* record =
                    dynamic_cast<const lm::TJSONObject*>(band.Object->PairAt(i)->ValueNode());
                opened += format.OverviewOf(record) != nullptr;
            }
        }
        return opened;
    };

    const double first = Milliseconds(list);
    std::vector<double> listing, opening, details;
    for (int round = 0; round < kRounds; ++round)
        listing.push_back(Milliseconds(list));
    for (int round = 0; round < kRounds; ++round) {
        // Locking empties the overview caches, so every envelope is opened again.
        format.ForgetKeys();
        format.Unlock(lm::NewSecureStringW(QStringView(u"bench")));
        opening.push_back(Milliseconds(openEvery));
        details.push_back(Milliseconds([&] {
            format.ForgetItem(someUuid);
            format.GetDetails(someUuid);
        }));
    }
    const double a = Median(listing);
    const double b = Median(opening);
    std::printf(
        "lmvault, %d items in %lld bands: first listing and counting %.1f ms (%zu live listed); "
        "listing and counting again %.1f ms; opening every overview %.1f ms; one item's details %.3f ms\n",
        kCount, static_cast<long long>(texts.size()), first, listed, a, b, Median(details));
    return a * 3 < b ? 0 : 1;
}
