// A vault format whose item files are plain JSON in the data folder, and a vault that makes it
// for either folder kind: the vault object's tests run its folder walks, keys files and events
// on it without the real formats' crypto. An item file holds one item object, or an "items"
// array of them inside the first "{" and the last "}"; a keys file holds the password.
#pragma once

#include "InMemoryFormat.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainHost.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <vector>

namespace lm::test {

// Reads vault items from plain JSON text, so that folder walks can be tested on real files without
// encryption. The collecting and counting overrides hand their text to ForEach, which cuts out the
// JSON, builds an overview of each item through ToOverview and passes both to a lambda that
// filters and gathers. File recognition goes to the shared folder functions with the format kind
// from Kind(). A loaded keys file becomes the password that the inherited Unlock compares with.
// TFolderKeychain creates these formats for a vault and wires in one THostSpy, which records
// sounds, agent posts and busy brackets.
class TFolderFormat final : public TInMemoryFormat
{
  public:
    TFolderFormat(bool lmvault, TKeychain* vault) : TInMemoryFormat(lmvault, vault) {}

    // Counts calls of LoadKeysFile, so a test can tell a fresh load from a skipped one. It goes up
    // before the file is read.
    int Loads = 0;

    void LoadKeysFile(const QString& fileName) override
    {
        ++Loads;
        const QByteArray text = ReadFileText(fileName);
        // The inherited WriteKeysFile writes no file: it keeps the password in memory and throws
        // when the folder is missing. The text is not trimmed here, so a newline at the end of it
        // would belong to the password.
        WriteKeysFile(QFileInfo(fileName).path(), {}, NewSecureStringW(QString::fromUtf8(text)));
    }

    bool IsItemFile(const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile) override
    {
        return IsItemFileCandidate(Kind(), file, acceptAnySize, includeFoldersFile);
    }
    bool IsItemFileOfKind(int kind, const TLmSearchRec& file, bool acceptAnySize) override
    {
        // The lm:: prefix is needed: without it the name would find this member, which hides the
        // free function.
        return lm::IsItemFileOfKind(Kind(), kind, file, acceptAnySize);
    }
    bool IsItemText(QByteArrayView text, bool allowEmpty) override
    {
        return IsItemJsonText(Kind(), text, allowEmpty);
    }
    bool IsItemFileText(QByteArrayView text, const QString& fileName, bool allowEmpty) override
    {
        return IsItemFileOf(Kind(), text, fileName, allowEmpty);
    }

    // Takes tags from trashed items and folders too. The list is added to, not cleared, so one
    // list can gather several texts and still hold each new tag once: "a\n\nb" followed by "b"
    // gives a, b.
    void CollectTags(QByteArrayView text, QStringList& tags) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            for (const QString& tag : o.Tags.split(u'\n', Qt::SkipEmptyParts))
                if (!tags.contains(tag))
                    tags.append(tag);
        });
    }
    void CollectTagsOfKinds(TLmKindSet kinds, QByteArrayView text, QStringList& tags) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            if (o.Trashed || !(kinds & KindBit(o.Kind)))
                return;
            for (const QString& tag : o.Tags.split(u'\n', Qt::SkipEmptyParts))
                if (!tags.contains(tag))
                    tags.append(tag);
        });
    }
    void CollectMatchingOverviews(TLmKindSet kinds, QByteArrayView text, TLmOverviews& overviews,
                                  QStringView tag) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            if (!o.Trashed && (kinds & KindBit(o.Kind)) && o.HasTag(tag))
                overviews.push_back(o);
        });
    }
    // Counts one side at a time: trashed items when `trashed` is true, the others when it is
    // false. Folders (kind 9) and kind 0 are left out.
    int CountItemsInText(QByteArrayView text, bool trashed) override
    {
        int count = 0;
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            count += IsItem(o) && o.Trashed == trashed;
        });
        return count;
    }
    int CountFavouritesInText(QByteArrayView text) override
    {
        int count = 0;
        ForEach(text, [&](const TLmOverview& o, const TJSONObject* item) {
            count += IsItem(o) && !o.Trashed && ReadJSONInt64(item, "fave", 0) > 0;
        });
        return count;
    }
    // Looks at trashed items and folders as well. The result starts at 0, so a text with no
    // positive "fave" gives 0.
    qint64 MaxFaveIndexInText(QByteArrayView text) override
    {
        qint64 result = 0;
        ForEach(text, [&](const TLmOverview&, const TJSONObject* item) {
            result = std::max(result, ReadJSONInt64(item, "fave", 0));
        });
        return result;
    }
    qint64 OldestCreatedAtInText(QByteArrayView text) override
    {
        qint64 oldest = 0;
        ForEach(text, [&](const TLmOverview& o, const TJSONObject* item) {
            const qint64 created = ReadJSONInt64(item, "created", 0);
            // Zero means "none found yet" in `oldest` and "no date" in `created`, so undated items
            // can't win: dates 300, 0 and 200 give 200.
            if (IsItem(o) && !o.Trashed && created && (!oldest || created < oldest))
                oldest = created;
        });
        return oldest;
    }
    int CountKindInText(int kind, bool exact, QByteArrayView text) override
    {
        int count = 0;
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            count += !o.Trashed && KindFits(o, kind, exact);
        });
        return count;
    }
    void CollectOverviewsOfKinds(TLmKindSet kinds, bool, TLmOverviews& overviews,
                                 QByteArrayView text) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            if (!o.Trashed && (kinds & KindBit(o.Kind)))
                overviews.push_back(o);
        });
    }
    void CollectOverviews(const QString&, QByteArrayView text, TLmOverviews& overviews,
                          TLmListMode mode) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            // lmTrashed takes the trashed records and lmAll takes everything; any other mode takes
            // those that are not trashed.
            if (mode == lmAll || o.Trashed == (mode == lmTrashed))
                overviews.push_back(o);
        });
    }
    void CollectFolderItems(QByteArrayView text, const QByteArray& folderUuid,
                            TLmOverviews& overviews) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            // An empty folderUuid matches the records that lie in no folder.
            if (!o.Trashed && o.FolderUuid == folderUuid)
                overviews.push_back(o);
        });
    }
    void CollectFolderOverviews(int kind, bool exact, TLmOverviews& overviews, QList<QByteArray>& parentUuids,
                                TLmListMode, const QByteArray&, QByteArrayView text) override
    {
        ForEach(text, [&](const TLmOverview& o, const TJSONObject*) {
            if (o.Trashed || !KindFits(o, kind, exact))
                return;
            overviews.push_back(o);
            // One parent is added for each matching record, so a folder holding three of them
            // appears three times.
            if (!o.FolderUuid.isEmpty())
                parentUuids.append(o.FolderUuid);
        });
    }

  private:
    // The kind of vault format, not of an item.
    int Kind() const { return IsCloudKeychain() ? LmVaultFormatKind : 0; }
    static bool IsItem(const TLmOverview& o) { return o.Kind != 0 && o.Kind != 9; }
    static bool KindFits(const TLmOverview& o, int kind, bool exact)
    {
        // The loose match drops bit 128: kind 129 fits kind 1, since 129 & 127 is 1, but fails the
        // exact match.
        return exact ? o.Kind == kind : (o.Kind & 127) == (kind & 127);
    }
    static TLmOverview ToOverview(const TJSONObject* item)
    {
        TLmOverview o;
        o.Uuid = ReadJSONString(item, "uuid");
        // An item without "kind" counts as kind 1. The value is cut to eight bits, so 256 would
        // arrive as 0.
        o.Kind = quint8(ReadJSONInteger(item, "kind", 1));
        o.Title = ReadJSONWideString(item, "title");
        o.Tags = ReadJSONWideString(item, "tags");
        o.Location = ReadJSONWideString(item, "location");
        o.FolderUuid = ReadJSONString(item, "folder");
        o.Trashed = ReadJSONInteger(item, "trashed", 0) != 0;
        return o;
    }
    // Calls `visit` for each item that has a uuid. The JSON pointer it passes belongs to the
    // parsed root and dies when this method returns, so a visitor must copy what it keeps.
    void ForEach(QByteArrayView text,
                 const std::function<void(const TLmOverview&, const TJSONObject*)>& visit)
    {
        const qsizetype open = text.indexOf('{');
        const qsizetype close = text.lastIndexOf('}');
        if (open < 0 || close < open)
            return;
        // Text around the outer braces is ignored. In x({"a":1}); the braces stand at 2 and 8, so
        // seven characters are parsed; the + 1 keeps the closing brace.
        const std::unique_ptr<TJSONObject> root = ParseJSONObject(text.sliced(open, close - open + 1));
        if (!root)
            return;
        const TJSONArray* items = nullptr;
        const auto visitItem = [&](const TJSONObject* item) {
            const TLmOverview overview = ToOverview(item);
            if (!overview.Uuid.isEmpty())
                visit(overview, item);
        };
        // Without an "items" array the root object is itself the item.
        if (!GetJSONArray(static_cast<const TJSONObject*>(root.get()), "items", items)) {
            visitItem(root.get());
            return;
        }
        for (qsizetype i = 0; i < items->Count(); ++i) {
            const TJSONObject* item = nullptr;
            // Array entries that are not objects are skipped.
            if (GetJSONArrayObject(items, i, item))
                visitItem(item);
        }
    }
};

// Records what the vault asks of the program around it.
struct THostSpy : ILockSound, IAgentLink, IBusyCursor
{
    QStringList Played;
    int AgentPosts = 0;
    int BusyDepth = 0;
    // Never goes down, so a test can see that the busy cursor was shown even after BusyDepth is
    // back at 0.
    int BusyBegins = 0;
    // The answer PostLock gives; set it to false to play an agent that isn't there. The post is
    // counted either way.
    bool AgentRuns = true;

    void Play(const QString& name) override { Played.append(name); }
    bool PostLock() override
    {
        ++AgentPosts;
        return AgentRuns;
    }
    void Begin() override
    {
        ++BusyDepth;
        ++BusyBegins;
    }
    void End() override { --BusyDepth; }
};

// A vault that makes TFolderFormat objects for both kinds of folder.
class TFolderKeychain : public TKeychain
{
  public:
    // The one spy plays all three roles. By default each vault gets a new spy; pass one in to
    // share it or to keep hold of it.
    explicit TFolderKeychain(const std::shared_ptr<THostSpy>& spy = std::make_shared<THostSpy>()) : Spy(spy)
    {
        SetLockSound(spy);
        SetAgentLink(spy);
        SetBusyCursor(spy);
    }

    std::shared_ptr<THostSpy> Spy;
    // Null when the vault has no format or one of another type.
    TFolderFormat* Format() { return dynamic_cast<TFolderFormat*>(GetFormat()); }
    using TKeychain::SetFormat;

  protected:
    TKeychainFormatClass FormatClassFor(bool lmvault) const override
    {
        // The folder kind is a template argument, so each choice is a plain function that needs no
        // captured state.
        return lmvault ? &Make<true> : &Make<false>;
    }

  private:
    template <bool LmVault> static std::unique_ptr<TCloudKeychainFormat> Make(TKeychain* vault)
    {
        return std::make_unique<TFolderFormat>(LmVault, vault);
    }
};

inline bool WriteTestFile(const QString& path, QByteArrayView text)
{
    // QFile creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), text.size()) == text.size();
}

// A vault folder of the kind with the password in its keys file.
inline void MakeTestVault(const QString& folder, bool lmvault, QByteArrayView password)
{
    WriteTestFile(folder + VaultKeysFilePath(lmvault ? LmVaultFormatKind : 0), password);
}

} // namespace lm::test
