// A vault kept in memory for the item forms' screenshots, and the holder that keeps a shot's
// vault and item alive for as long as its window lives.
#pragma once

#include "tests/vault/InMemoryFormat.h"
#include "tests/vault/TestKeychain.h"

#include <QObject>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace lm::test {

struct TShotItem
{
    int Kind = 0;
    QByteArray Uuid{};
    QString Title{};
    QByteArray Details = "{}";
    QString Tags{};
    QString Urls{};
    qint64 Age = 0; // seconds between creation and the last update
    bool IsNew = false;
};

class TShotVault : public TTestKeychain
{
  public:
    TShotVault() : TTestKeychain(Folder())
    {
        SetFormat(std::make_unique<TInMemoryFormat>(true));
        const ISecureStringW password = NewSecureStringW(QStringView(u"shots only"));
        GetFormat()->CreateVault(Path(), password);
        if (!GetFormat()->Unlock(password))
            throw std::runtime_error("the shots' vault does not unlock");
    }

    // Stores the item and returns it as the factory makes it from its overview.
    std::unique_ptr<TLmItem> Add(const TShotItem& shot)
    {
        const qint64 created = 1767225600; // 1 January 2026
        const bool stored = GetFormat()->CreateItem(TLmNewItem{.Kind = shot.Kind,
                                                               .Uuid = shot.Uuid,
                                                               .Created = created,
                                                               .Updated = created + shot.Age,
                                                               .Title = shot.Title,
                                                               .Urls = shot.Urls,
                                                               .Details = NewSecureStringA(shot.Details)});
        if (!stored || !GetFormat()->CommitItem(shot.Uuid))
            throw std::runtime_error("the shots' item is not stored");
        TLmOverview overview;
        overview.Kind = shot.Kind;
        overview.Uuid = shot.Uuid;
        overview.Title = shot.Title;
        overview.Tags = shot.Tags;
        overview.Updated = created + shot.Age;
        return CreateItemFromOverview(this, overview, shot.IsNew);
    }

  private:
    // The in-memory format still wants its folder to exist.
    static QString Folder()
    {
        static QTemporaryDir dir;
        return dir.path();
    }
};

// Parented to the shot's window, so the vault outlives every form that shows its item.
class TShotKeep : public QObject
{
  public:
    TShotKeep(QObject* window, std::unique_ptr<TShotVault> vault, std::unique_ptr<TLmItem> item)
        : QObject(window), Vault(std::move(vault)), Item(std::move(item))
    {
    }
    std::unique_ptr<TShotVault> Vault;
    std::unique_ptr<TLmItem> Item;
};

// The main window's white detail pane around a detail frame showing the item, 600 pixels wide; the
// pane keeps the vault and the item alive.
template <class Frame, class Keep = TShotKeep>
std::unique_ptr<QWidget> DetailPane(std::unique_ptr<TShotVault> vault, std::unique_ptr<TLmItem> item)
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DetailPane"));
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    auto* frame = new Frame(window.get());
    frame->resize(600, frame->height());
    frame->ShowItem(item.get());
    frame->show();
    window->resize(600, frame->height());
    new Keep(window.get(), std::move(vault), std::move(item));
    return window;
}

} // namespace lm::test
