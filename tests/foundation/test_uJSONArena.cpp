#include "foundation/uJSONParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace lm;

namespace {

// An array of `count` objects, large enough to be parsed into an arena: each with a short
// and a long text (the long one beside its node in the arena block) and a number.
QByteArray LargeDocument(int count)
{
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += R"({"id":)" + QByteArray::number(i) + R"(,"name":"item )" + QByteArray::number(i) +
                R"(","secret":")" + QByteArray(40 + i % 7, char('a' + i % 26)) + R"(\n\u00e9"})";
    }
    return text + "]";
}

QByteArray ElementText(int i)
{
    return R"({"id":)" + QByteArray::number(i) + R"(,"name":"item )" + QByteArray::number(i) +
           R"(","secret":")" + QByteArray(40 + i % 7, char('a' + i % 26)) + "\\n\xc3\xa9\"}";
}

std::unique_ptr<TJSONArray> ParseArray(const QByteArray& text, bool wipe = false)
{
    std::unique_ptr<TJSONValue> value = ParseJSONValue(text, wipe);
    auto* array = dynamic_cast<TJSONArray*>(value.get());
    EXPECT_NE(array, nullptr);
    value.release();
    return std::unique_ptr<TJSONArray>(array);
}

struct WipeCount
{
    static inline int blocks = 0;
    static inline int dirty = 0;
    static void Observe(const void* data, size_t size)
    {
        ++blocks;
        const auto* p = static_cast<const unsigned char*>(data);
        dirty += std::any_of(p, p + size, [](unsigned char c) { return c != 0; });
    }
    WipeCount()
    {
        blocks = dirty = 0;
        SetWipeObserver(&Observe);
    }
    ~WipeCount() { SetWipeObserver(nullptr); }
};

} // namespace

// A node taken out of a parsed document stays whole after the document is freed, moved into
// another tree, in either order of freeing; the sanitizer build checks every read.
TEST(JsonArena, DetachedNodesOutliveTheirDocument)
{
    const QByteArray text = LargeDocument(400);
    ASSERT_GT(text.size(), 4096);
    for (const bool documentFirst : {true, false}) {
        std::unique_ptr<TJSONArray> document = ParseArray(text);
        ASSERT_EQ(document->Count(), 400);
        std::unique_ptr<TJSONValue> last = document->Extract(399);
        std::unique_ptr<TJSONValue> first = document->Extract(0);
        TJSONObject other;
        SetJSONValue(&other, "moved", std::move(first), false);
        auto* inner = dynamic_cast<TJSONObject*>(document->ElementAt(100));
        ASSERT_NE(inner, nullptr);
        std::unique_ptr<TJSONObject> copy = inner->Clone();
        if (documentFirst)
            document.reset();
        EXPECT_EQ(JSONToText(last.get()), ElementText(399));
        EXPECT_EQ(JSONToText(&other), "{\"moved\":" + ElementText(0) + "}");
        EXPECT_EQ(JSONToText(copy.get()), ElementText(101));
        // A parsed string still grows, out of its arena storage.
        auto* secret =
            dynamic_cast<TJSONString*>(ReadJSONObject(&other, "moved")->FindPair("secret")->ValueNode());
        ASSERT_NE(secret, nullptr);
        for (int i = 0; i < 100; ++i)
            secret->AddChar(u'x', false);
        EXPECT_EQ(secret->Text().size(), 40 + 2 + 100);
        RemoveJSONMember(&other, "moved");
        last.reset();
        if (!documentFirst) {
            QByteArray rest = "[";
            for (int i = 1; i < 399; ++i)
                rest += (i > 1 ? "," : "") + ElementText(i);
            EXPECT_EQ(JSONToText(document.get()), rest + "]");
        }
    }
}

// Nodes of one document freed in several threads at once, the document last.
TEST(JsonArena, NodesMayBeFreedInOtherThreads)
{
    std::unique_ptr<TJSONArray> document = ParseArray(LargeDocument(2000));
    std::vector<std::vector<std::unique_ptr<TJSONValue>>> parts(4);
    for (int i = 0; i < 1000; ++i)
        parts[size_t(i % 4)].push_back(document->Extract(0));
    std::vector<std::thread> threads;
    for (auto& part : parts)
        threads.emplace_back([&part] { part.clear(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(document->Count(), 1000);
    EXPECT_EQ(JSONToText(document->ElementAt(0)), ElementText(1000));
}

// A wiped document in an arena zeroes every string it made, freed with the document or after it.
TEST(JsonArena, WipedDocumentsZeroEveryString)
{
    const QByteArray text = LargeDocument(300);
    WipeCount rec;
    std::unique_ptr<TJSONArray> document = ParseArray(text, true);
    const int parserBlocks = WipeCount::blocks;
    std::unique_ptr<TJSONValue> kept = document->Extract(5);
    document.reset();
    // Three names and two strings per element; the numbers are wiped too.
    EXPECT_EQ(WipeCount::blocks - parserBlocks, 299 * 6);
    kept.reset();
    EXPECT_EQ(WipeCount::blocks - parserBlocks, 300 * 6);
    EXPECT_EQ(WipeCount::dirty, 0);
}

// The writer's output grows as it writes; every block it outgrows is zeroed, and texts long
// enough to be measured exactly come out whole at the very end of a block.
TEST(JsonWriter, GrowingOutputIsExactAndZeroesWhatItOutgrows)
{
    struct Case
    {
        QString text;
        QByteArray written;
    };
    const std::vector<Case> cases = {
        {QString(513, u'a'), '"' + QByteArray(513, 'a') + '"'},
        {QString(600, u'a') + QString::fromUtf16(u"\"\\\x01"),
         '"' + QByteArray(600, 'a') + "\\\"\\\\\\u0001\""},
        {QString(520, u'\u00e9') + QChar(0xD800),
         '"' + QByteArray(520, 'x').replace("x", "\xc3\xa9") + "\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        const TJSONString node(c.text, true);
        EXPECT_EQ(JSONToText(&node), c.written);
        TJSONArray array;
        for (int i = 0; i < 50; ++i)
            array.Add(node.Clone());
        WipeCount rec;
        const QByteArray written = JSONToText(&array);
        EXPECT_EQ(written.size(), 2 + 50 * c.written.size() + 49);
        EXPECT_GE(WipeCount::blocks, 5);
        EXPECT_EQ(WipeCount::dirty, 0);
    }
}
