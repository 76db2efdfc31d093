// Properties over random trees, and python's json module as an outside reference.
#include "foundation/uJSONParser.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <typeinfo>

using namespace lm;

namespace {

// Random trees. Plain trees hold only what text can carry back unchanged; odd trees add
// lone surrogates, null strings and number texts that the writer has to mend.
class TreeGen
{
  public:
    // The seed fixes the random sequence, but a tree repeats only within one build: the standard
    // leaves open how the distribution maps numbers and in which order function arguments are
    // evaluated.
    TreeGen(unsigned seed, bool odd) : m_rng(seed), m_odd(odd) {}

    std::unique_ptr<TJSONValue> Value(int depth)
    {
        // At depth 0 only the four leaf cases can be drawn, which ends the recursion. Above that,
        // three of seven draws open a container and pass on depth - 1.
        switch (Pick(depth > 0 ? 7 : 4)) {
        case 0:
            return std::make_unique<TJSONString>(Str(), Pick(4) == 0);
        case 1:
            return Number();
        case 2:
            return Literal();
        case 3:
            // Plain trees must not hold a null string, as it would be written as null and read
            // back as another node kind. They draw another leaf instead.
            return m_odd && Pick(8) == 0 ? std::make_unique<TJSONString>() : Value(0);
        case 4:
        case 5:
            return Object(depth - 1);
        default:
            return Array(depth - 1);
        }
    }

  private:
    // Gives 0 to n - 1, both included, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    void AddUnit(QString& s)
    {
        static const char16_t kEscapes[] = u"\"\\/\b\f\n\r\t";
        // Each case covers one class of units that the writer may treat differently. The seventh,
        // lone surrogates, is open to odd trees only, because the writer replaces them with
        // U+FFFD.
        switch (Pick(m_odd ? 7 : 6)) {
        case 0:
            s += QChar(char16_t(0x20 + Pick(0x5F)));
            break;
        case 1:
            // Eight characters; the literal's closing zero at index 8 is left out.
            s += QChar(kEscapes[Pick(8)]);
            break;
        case 2:
            s += QChar(char16_t(Pick(0x20)));
            break;
        case 3:
            // Covers 0x7F to 0xFF, where UTF-8 moves from one byte to two.
            s += QChar(char16_t(0x7F + Pick(0x81)));
            break;
        case 4: {
            const char16_t u = char16_t(0x100 + Pick(0xFF00));
            // The range 0x100 to 0xFFFF includes the surrogates, which alone would not survive
            // writing, so they are swapped for U+FFFD, which does.
            s += QChar(u >= 0xD800 && u < 0xE000 ? char16_t(0xFFFD) : u);
            break;
        }
        case 5:
            // A high half and then a low half, which the writer joins into one four-byte sequence.
            // This adds two units, so a string can grow longer than the length drawn for it.
            s += QChar(char16_t(0xD800 + Pick(0x400)));
            s += QChar(char16_t(0xDC00 + Pick(0x400)));
            break;
        default:
            s += QChar(char16_t(0xD800 + Pick(0x800)));
            break; // a lone surrogate
        }
    }

    QString Str()
    {
        static const int kLengths[] = {0, 1, 2, 5, 16, 40};
        QString s;
        for (int i = kLengths[Pick(6)]; i > 0; --i)
            AddUnit(s);
        return s;
    }

    std::unique_ptr<TJSONValue> Number()
    {
        // Valid number texts that a conversion to double or to a 64-bit integer would change or
        // could not hold, plus the largest qint64.
        static const char16_t* const kTexts[] = {u"0",
                                                 u"-0",
                                                 u"1.5",
                                                 u"-0.5e+10",
                                                 u"1E400",
                                                 u"1e-7",
                                                 u"123456789012345678901234567890",
                                                 u"9223372036854775807"};
        // None of these is a JSON number, so the writer has to mend them and the node does not
        // come back as it was. Plain trees therefore leave them out.
        static const char16_t* const kOdd[] = {u"", u"12,5", u"1.", u"\u00e9"};
        if (m_odd && Pick(6) == 0)
            return std::make_unique<TJSONNumber>(QStringView(kOdd[Pick(4)]));
        switch (Pick(3)) {
        case 0:
            return std::make_unique<TJSONNumber>(QStringView(kTexts[Pick(8)]));
        case 1:
            // With no bounds given, the distribution runs from 0 to the largest qint64, so these
            // numbers are never negative.
            return std::make_unique<TJSONNumber>(qint64(std::uniform_int_distribution<qint64>()(m_rng)));
        default:
            return std::make_unique<TJSONNumber>(
                QStringLiteral("%1.%2e%3").arg(Pick(1000) - 500).arg(Pick(1000)).arg(Pick(40) - 20));
        }
    }

    std::unique_ptr<TJSONValue> Literal()
    {
        switch (Pick(3)) {
        case 0:
            return std::make_unique<TJSONTrue>();
        case 1:
            return std::make_unique<TJSONFalse>();
        default:
            return std::make_unique<TJSONNull>();
        }
    }

    std::unique_ptr<TJSONValue> Object(int depth)
    {
        auto o = std::make_unique<TJSONObject>();
        // Still empty on the first round, so the first member may get an empty name this way too.
        // Later a repeat has the name directly before it, and both members must survive in order.
        QString previous;
        for (int i = Pick(6); i > 0; --i) {
            const QString name = Pick(5) == 0 ? previous : Str(); // names may repeat
            o->AddPair(
                std::make_unique<TJSONPair>(std::make_unique<TJSONString>(name, Pick(4) == 0), Value(depth)));
            previous = name;
        }
        return o;
    }

    std::unique_ptr<TJSONValue> Array(int depth)
    {
        auto a = std::make_unique<TJSONArray>();
        for (int i = Pick(6); i > 0; --i)
            a->Add(Value(depth));
        return a;
    }

    std::mt19937 m_rng;
    bool m_odd;
};

// Same node kinds, texts (code unit by code unit) and order; with `marks`, the same wipe marks.
bool SameTree(const TJSONAncestor* a, const TJSONAncestor* b, bool marks)
{
    if (!a || !b)
        return a == b;
    // Exact types have to match before anything else. The static_casts of `b` below are valid only
    // because of this, and for literals the type is the whole content.
    if (typeid(*a) != typeid(*b))
        return false;
    if (const auto* s = dynamic_cast<const TJSONString*>(a)) {
        const auto* t = static_cast<const TJSONString*>(b);
        return s->IsNull() == t->IsNull() && s->Text() == t->Text() &&
               (!marks || s->IsWipeMarked() == t->IsWipeMarked());
    }
    if (const auto* p = dynamic_cast<const TJSONPair*>(a)) {
        const auto* q = static_cast<const TJSONPair*>(b);
        return SameTree(p->NameNode(), q->NameNode(), marks) &&
               SameTree(p->ValueNode(), q->ValueNode(), marks);
    }
    if (const auto* o = dynamic_cast<const TJSONObject*>(a)) {
        const auto* r = static_cast<const TJSONObject*>(b);
        // Equal counts come first so that index i exists on both sides.
        if (o->Count() != r->Count())
            return false;
        for (qsizetype i = 0; i < o->Count(); ++i)
            if (!SameTree(o->PairAt(i), r->PairAt(i), marks))
                return false;
        return true;
    }
    if (const auto* x = dynamic_cast<const TJSONArray*>(a)) {
        const auto* y = static_cast<const TJSONArray*>(b);
        if (x->Count() != y->Count())
            return false;
        for (qsizetype i = 0; i < x->Count(); ++i)
            if (!SameTree(x->ElementAt(i), y->ElementAt(i), marks))
                return false;
        return true;
    }
    return true; // literals
}

void AppendRecord(QByteArray& out, const QByteArray& doc)
{
    // The size in front lets a document contain line feeds: `[1]` becomes "3", a line feed and the
    // three bytes.
    out += QByteArray::number(doc.size()) + '\n' + doc;
}

// Reverses AppendRecord. For "3\n[1]2\n{}" the first line feed is at 1 and the size is 3, so the
// record is `[1]` and reading goes on at 5. A tail without a line feed is dropped, and a record
// cut short comes back shorter.
std::vector<QByteArray> ReadRecords(const QByteArray& data)
{
    std::vector<QByteArray> records;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype nl = data.indexOf('\n', pos);
        if (nl < 0)
            break;
        const qsizetype n = data.mid(pos, nl - pos).toLongLong();
        records.push_back(data.mid(nl + 1, n));
        pos = nl + 1 + n;
    }
    return records;
}

} // namespace

TEST(JsonProperty, EstimateCloneAndRoundTripOnRandomTrees)
{
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        for (const bool odd : {true, false}) {
            std::unique_ptr<TJSONValue> tree = TreeGen(seed, odd).Value(4);
            const QByteArray text = JSONToText(tree.get());
            // The estimate must never fall below the real length, whatever escapes and mended
            // values the tree holds.
            ASSERT_GE(tree->EstimatedSize(), text.size()) << "seed " << seed;
            ASSERT_TRUE(SameTree(tree->Clone().get(), tree.get(), true)) << "seed " << seed;
            // Whatever the tree holds, what is written is valid JSON that reads back the same way.
            std::unique_ptr<TJSONValue> back = ParseJSONValue(text);
            ASSERT_NE(back, nullptr) << "seed " << seed << ": " << text.constData();
            ASSERT_EQ(JSONToText(back.get()), text) << "seed " << seed;
            // Odd trees are left out since mended values read back as something else. Marks are
            // not compared because the text does not carry them.
            if (!odd) {
                ASSERT_TRUE(SameTree(back.get(), tree.get(), false))
                    << "seed " << seed << ": " << text.constData();
            }
        }
    }
}

// python's json module reads what we write as we read it: python generates documents (its own
// output and hand-made edge cases), we parse and write them, python checks the values and the
// exact bytes. Our own random trees go the same way.
TEST(JsonProperty, PythonAgreesWithParserAndWriter)
{
    const QString script = test::ScriptPath(QStringLiteral("json_corpus.py"));
    QByteArray corpus, err;
    ASSERT_EQ(
        test::RunPython({script, QStringLiteral("generate"), QStringLiteral("7"), QStringLiteral("3000")}, {},
                        &corpus, &err),
        0)
        << err.constData();
    const std::vector<QByteArray> docs = ReadRecords(corpus);
    // Equals the count asked of the script, so a lost or badly framed record is noticed here.
    ASSERT_EQ(docs.size(), 3000u);

    // Records alternate between a document and our rewriting of it, so their order and even count
    // matter to the script's check.
    QByteArray pairs;
    for (const QByteArray& doc : docs) {
        std::unique_ptr<TJSONValue> value = ParseJSONValue(doc);
        ASSERT_NE(value, nullptr) << doc.left(300).constData();
        AppendRecord(pairs, doc);
        AppendRecord(pairs, JSONToText(value.get()));
    }
    for (unsigned seed = 1; seed <= 500; ++seed) {
        const QByteArray text = JSONToText(TreeGen(seed, false).Value(4).get());
        // Added twice because our own text stands for both the document and its rewriting; the
        // test above shows that the two are equal.
        AppendRecord(pairs, text);
        AppendRecord(pairs, text);
    }
    QByteArray out;
    // The exit code is the verdict; what the script printed is shown only on failure.
    EXPECT_EQ(test::RunPython({script, QStringLiteral("check")}, pairs, &out, &err), 0)
        << out.constData() << err.constData();
}
