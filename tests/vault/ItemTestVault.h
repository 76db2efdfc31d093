// An unlocked vault with a format of the harness's kind, for the tests of the item classes. A
// harness names the folder, makes the format for the vault and reads a saved item's overview
// back from storage the way a listing would.
#pragma once

#include "InMemoryFormat.h"
#include "TestKeychain.h"

#include "foundation/uRandom.h"
#include "vault/uItems.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace lm::test {

// A test vault that can be handed its format object.
class TItemTestKeychain : public TTestKeychain
{
  public:
    using TTestKeychain::TTestKeychain;
    void Adopt(std::unique_ptr<TCloudKeychainFormat> format) { SetFormat(std::move(format)); }
};

// An item's overview as a listing of the vault's data folder gives it (lmAll: trashed and
// system records too); what a harness of a format on disk answers with.
inline std::optional<TLmOverview> ListedOverview(TKeychain& vault, const QByteArray& uuid)
{
    TCloudKeychainFormat& format = *vault.GetFormat();
    const QString folder = vault.Path() + format.DataFolder();
    QDirIterator files(folder, {QStringLiteral("*") + format.ItemFileExtension()},
                       QDir::Files | QDir::Hidden);
    TLmOverviews overviews;
    while (files.hasNext()) {
        const QString path = files.next();
        TLmSearchRec record;
        record.Name = files.fileName();
        record.Size = files.fileInfo().size();
        QFile file(path);
        if (!format.IsItemFile(record, true, true) || !file.open(QIODevice::ReadOnly))
            continue;
        format.CollectOverviews(path, file.readAll(), overviews, lmAll);
    }
    for (const TLmOverview& overview : overviews)
        if (overview.Uuid.compare(uuid, Qt::CaseInsensitive) == 0)
            return overview;
    return std::nullopt;
}

template <bool LmVault> struct InMemoryHarness
{
    static QString Folder(const QString& base) { return base; }
    static std::unique_ptr<TCloudKeychainFormat> NewFormat(TKeychain*)
    {
        return std::make_unique<TInMemoryFormat>(LmVault);
    }
    static std::optional<TLmOverview> Stored(TKeychain& vault, const QByteArray& uuid)
    {
        return static_cast<TInMemoryFormat*>(vault.GetFormat())->StoredOverview(uuid);
    }
};
using InMemoryLmVault = InMemoryHarness<true>;
using InMemoryTervaKeychain = InMemoryHarness<false>;

template <typename Harness> class TItemVault
{
  public:
    TItemVault() : m_vault(Harness::Folder(m_dir.path()))
    {
        QDir().mkpath(m_vault.Path());
        m_vault.Adopt(Harness::NewFormat(&m_vault));
        const ISecureStringW password = NewSecureStringW(QStringView(u"correct horse battery"));
        Format().CreateVault(m_vault.Path(), password);
        EXPECT_TRUE(Format().Unlock(password));
    }

    TItemTestKeychain& Vault() { return m_vault; }
    TCloudKeychainFormat& Format() { return *m_vault.GetFormat(); }

    // A saved item of the kind with the details; its uuid.
    QByteArray AddItem(int kind, QByteArrayView details = "{}")
    {
        const QByteArray uuid = NewUUID().toLatin1();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        EXPECT_TRUE(Format().CreateItem(TLmNewItem{.Kind = kind,
                                                   .Uuid = uuid,
                                                   .Created = now,
                                                   .Updated = now,
                                                   .Title = QStringLiteral("Item"),
                                                   .Details = NewSecureStringA(details)}));
        EXPECT_TRUE(Format().CommitItem(uuid));
        return uuid;
    }
    // An object for a saved item, as a list makes it from the item's overview record.
    std::unique_ptr<TLmItem> Open(const QByteArray& uuid, bool isNew = false)
    {
        const std::optional<TLmOverview> overview = Harness::Stored(m_vault, uuid);
        EXPECT_TRUE(overview.has_value());
        return overview ? CreateItemFromOverview(&m_vault, *overview, isNew) : nullptr;
    }
    template <typename Class> std::unique_ptr<Class> OpenAs(const QByteArray& uuid, bool isNew = false)
    {
        std::unique_ptr<TLmItem> item = Open(uuid, isNew);
        Class* typed = dynamic_cast<Class*>(item.get());
        EXPECT_NE(typed, nullptr);
        if (!typed)
            return nullptr;
        return std::unique_ptr<Class>(static_cast<Class*>(item.release()));
    }

  private:
    QTemporaryDir m_dir;
    TItemTestKeychain m_vault;
};

// The in-memory format behind a vault.
inline TInMemoryFormat& Memory(TKeychain& vault)
{
    return *static_cast<TInMemoryFormat*>(vault.GetFormat());
}

} // namespace lm::test
