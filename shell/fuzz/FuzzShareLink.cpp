// Share links and shared texts as the main window takes them from another program, against a
// real lmvault vault. The first byte chooses how the rest arrives: as the text itself, as the
// item text that the target seals into a link, or as the packed bytes it seals without gzip.
// What must hold: a sealed item text adds an item exactly when the same text given plainly does;
// what adds nothing leaves the vault's item count as it was; an added item is new, of a kind with
// an item class, and the inflation bound holds exactly.
#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uLmCrypt3.h"
#include "foundation/uSettings.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzVaultRun.h"
#include "shell/uMainMessages.h"
#include "shell/uShareText.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("vault password");
// Past this many items added, the world is made anew, so that inputs stay quick.
constexpr int kItemsBeforeRenewal = 300;

class TSide final : public lm::ILmMainMessageSide
{
  public:
    void ShowFromMessage() override {}
    void RunUpdateCheck() override {}
    bool IsFolderWatchWanted() override { return true; }
    void PauseFolderWatch() override {}
    void SetFolderWatchActive(bool) override {}
    void RefreshAfterWrite(const QByteArray&) override {}
    void FocusControl(lm::WPARAM) override {}
    void ShowIconSummary() override {}
    void RepaintCategories() override {}
    void ShowItemInAll(const QByteArray&) override {}
    void SearchInAll(const QString&) override {}
    void OpenUrl(const QString&) override {}
    void Warn(const QString&) override {}
    bool Confirm(const QString&) override { return true; }
    void ShowError(const QString&) override {}
};

struct TWorld
{
    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/lm-fuzz-share-XXXXXX")};
    lm::TKeychain Vault;
    TSide Side;
    std::unique_ptr<lm::TLmMainMessages> Messages;
    int Added = 0;

    TWorld()
    {
        Vault.SetLockSound(nullptr);
        Vault.SetAgentLink(nullptr);
        const QString folder = Dir.path() + QStringLiteral("/Share.lmvault");
        QDir().mkpath(folder + QStringLiteral("/default"));
        LM_FUZZ_CHECK(QFile::copy(lm::TKeychainFormat4::TemplateProfilePath(),
                                  folder + QStringLiteral("/default/profile.js")));
        const lm::ISecureStringW password = lm::NewSecureStringW(QStringView(kPassword));
        Vault.ChooseFormat(folder);
        Vault.GetFormat()->CreateVault(folder, password);
        Vault.Open(folder);
        LM_FUZZ_CHECK(Vault.Unlock(password));
        Messages = std::make_unique<lm::TLmMainMessages>(Vault, Side);
    }

    qsizetype Items()
    {
        lm::TLmOverviews overviews;
        Vault.GetOverviews(lm::lmAll, overviews);
        return qsizetype(overviews.size());
    }
};

std::unique_ptr<TWorld>& World()
{
    static std::unique_ptr<TWorld> world;
    return world;
}

QString SealPacked(QByteArrayView packed)
{
    lm::Crypt2 crypt;
    const QByteArray sealed = lm::TLmCrypt3::EncryptToBinary(
        crypt, packed, 256, lm::MakePassword(lm::GetShareLinkPassword(), lm::peCommaBytes));
    return QString::fromLatin1(lm::ShareLinkPrefix) +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(lm::Base64Encode(sealed))));
}

// What a call added: nothing and no item more, or one new item of an importable kind.
void CheckAdded(TWorld& world, const QByteArray& uuid, qsizetype before)
{
    if (uuid.isEmpty()) {
        LM_FUZZ_CHECK(world.Items() == before);
        return;
    }
    LM_FUZZ_CHECK(world.Items() == before + 1);
    lm::TLmOverview overview;
    LM_FUZZ_CHECK(world.Vault.FindOverviewByUuid(uuid, overview, lm::lmAll));
    LM_FUZZ_CHECK(lm::IsImportableKind(overview.Kind));
    ++world.Added;
}

void CheckInflateBound(QByteArrayView packed)
{
    QByteArray out = "left over";
    if (!lm::GunzipLimited(packed, 1 << 20, out)) {
        LM_FUZZ_CHECK(out.isEmpty());
        return;
    }
    LM_FUZZ_CHECK(out.size() <= 1 << 20);
    QByteArray again;
    LM_FUZZ_CHECK(lm::GunzipLimited(packed, out.size(), again) && again == out);
    if (!out.isEmpty())
        LM_FUZZ_CHECK(!lm::GunzipLimited(packed, out.size() - 1, again) && again.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    lm::UseFuzzHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(*argc, *argv);
    lm::WriteSettingBool(lm::siSounds, false);
    // Made before the first input, so that what the crypto library sets up once for the whole
    // process is not taken for that input's leak.
    World() = std::make_unique<TWorld>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::unique_ptr<TWorld>& world = World();
    if (!world || world->Added > kItemsBeforeRenewal)
        world = std::make_unique<TWorld>();
    const QByteArrayView rest = lm::FuzzBytes(data + 1, size - 1);
    const qsizetype before = world->Items();
    switch (data[0] % 3) {
    case 0: {
        // The text as a second instance hands it over: lines of links and item texts.
        world->Messages->OpenSharedText(QString::fromUtf8(rest));
        LM_FUZZ_CHECK(world->Messages->PendingArgument().isEmpty());
        LM_FUZZ_CHECK(world->Items() >= before);
        world->Added += int(world->Items() - before);
        break;
    }
    case 1: {
        const QString link = lm::SealShareLink(rest);
        LM_FUZZ_CHECK(!link.isEmpty());
        const QByteArray byLink = world->Messages->ImportShareLink(link);
        CheckAdded(*world, byLink, before);
        const qsizetype between = world->Items();
        const QByteArray byText = world->Messages->ImportItemJSON(rest);
        CheckAdded(*world, byText, between);
        LM_FUZZ_CHECK(byLink.isEmpty() == byText.isEmpty());
        break;
    }
    default:
        CheckInflateBound(rest);
        CheckAdded(*world, world->Messages->ImportShareLink(SealPacked(rest)), before);
        break;
    }
    return 0;
}
