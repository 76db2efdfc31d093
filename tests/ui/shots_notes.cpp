// The secure note's editor with a section of fields, and its detail frame with attachments,
// over a vault kept in memory.
#include "tests/ui/ShotRegistry.h"
#include "tests/vault/InMemoryFormat.h"
#include "tests/vault/TestKeychain.h"
#include "ui/fNoteDetail.h"
#include "ui/fNoteEdit.h"
#include "ui/uEdit.h"
#include "ui/uTagEditor.h"

#include "foundation/uRandom.h"

#include <QTemporaryDir>

namespace {

using namespace lm;

// The in-memory format still wants its folder to exist.
QString ShotFolder()
{
    static QTemporaryDir dir;
    return dir.path();
}

class TShotKeychain : public test::TTestKeychain
{
  public:
    TShotKeychain() : test::TTestKeychain(ShotFolder())
    {
        SetFormat(std::make_unique<test::TInMemoryFormat>(true));
        const ISecureStringW password = NewSecureStringW(QStringView(u"shots only"));
        GetFormat()->CreateVault(Path(), password);
        GetFormat()->Unlock(password);
    }
    std::unique_ptr<TLmItem> AddNote(QByteArrayView details)
    {
        const QByteArray uuid = QByteArrayLiteral("5A2F1C0E9B7D4E6A8C3B1F2E0D9A7C6B");
        const qint64 created = 1767225600; // 1 January 2026
        GetFormat()->CreateItem(TLmNewItem{.Kind = 3,
                                           .Uuid = uuid,
                                           .Created = created,
                                           .Updated = created + 86400 * 40,
                                           .Title = QStringLiteral("Home alarm and Wi-Fi"),
                                           .Details = NewSecureStringA(details)});
        GetFormat()->CommitItem(uuid);
        TLmOverview overview;
        overview.Kind = 3;
        overview.Uuid = uuid;
        overview.Title = QStringLiteral("Home alarm and Wi-Fi");
        overview.Tags = QStringLiteral("home\nsecurity");
        overview.Updated = created + 86400 * 40;
        return CreateItemFromOverview(this, overview, false);
    }
};

constexpr char kDetails[] =
    R"({"notesPlain":"The alarm panel is behind the coat rack.\nCall the installer before changing the code.",)"
    R"("sections":[{"name":"codes","title":"Codes","fields":[)"
    R"({"n":"panel","t":"Panel code","k":"concealed","v":"4711-0815"},)"
    R"({"n":"ssid","t":"Network","k":"string","v":"Lindqvist-5G"},)"
    R"({"n":"installed","t":"Installed","k":"date","v":1651363200}]}]})";

// Keeps a shot's vault and item for as long as its window lives.
class TKeep : public QObject
{
  public:
    TKeep(QObject* window, std::unique_ptr<TShotKeychain> vault, std::unique_ptr<TLmItem> item)
        : QObject(window), Vault(std::move(vault)), Item(std::move(item))
    {
    }
    std::unique_ptr<TShotKeychain> Vault;
    std::unique_ptr<TLmItem> Item;
};

} // namespace

LM_SCREENSHOT("note-editor-with-section")
{
    auto holder = std::make_unique<TShotKeychain>();
    auto item = holder->AddNote(kDetails);
    item->SetTags(QStringLiteral("home\nsecurity"));
    auto form = std::make_unique<TFrmNoteEdit>(nullptr, holder.get());
    form->LoadItem(item.get());
    new TKeep(form.get(), std::move(holder), std::move(item));
    return form;
}

LM_SCREENSHOT("note-detail-with-attachments")
{
    auto holder = std::make_unique<TShotKeychain>();
    auto item = holder->AddNote(
        R"({"notesPlain":"The alarm panel is behind the coat rack.\nCall the installer before changing the code.\nSpare keys: neighbour at number 12."})");
    for (const char* name : {"alarm-manual.pdf", "panel-photo.jpg", "installer-invoice.odt"})
        holder->GetFormat()->AddAttachment(item->GetUUID(), NewUUID().toLatin1(), QString::fromLatin1(name),
                                           0, 0, "contents");
    item->SetFaveIndex(1);
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DetailPane"));
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    auto* frame = new TFrmNoteDetail(window.get());
    frame->resize(600, frame->height());
    frame->ShowItem(item.get());
    frame->show();
    window->resize(600, frame->height());
    new TKeep(window.get(), std::move(holder), std::move(item));
    return window;
}
