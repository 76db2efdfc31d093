// Random calls of the item setters on both vault formats, from a fixed seed and the small
// corpus of tests/fixtures/item_setters: no call may crash, and a save that reports success
// must read back as it was in memory. It runs a few seconds as an ordinary test.
#include "Format3Vault.h"
#include "LmVaultFixture.h"
#include "TestKeychain.h"

#include "foundation/uExceptions.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uKeychainFormat4.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace lm {
namespace {

// With a fixed seed the generator gives the same numbers in each run. The uuids come from NewUUID
// and the number of rounds depends on the clock, so two runs can still differ in these.
constexpr quint64 kSeed = 0x5e77e25eedULL;
// The loop ends at whichever limit comes first, the rounds or the time, so a slow machine tries
// fewer rounds instead of taking longer.
constexpr int kMaxRounds = 400;
constexpr qint64 kTimeBudgetMs = 3000;

// "\n", "\r", "\t", "\0", "\\" and "\xHH" of a corpus line as their bytes.
QByteArray Unescaped(QByteArrayView line)
{
    QByteArray out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == '0')
            out += '\0';
        else if (c == '\\')
            out += '\\';
        else if (c == 'x' && i + 2 < line.size()) {
            // Takes two hex digits after the x: in `a\x41` the digits "41" become the byte 'A'.
            // The condition above needs both digits to be there, so a line ending in `\x4` keeps
            // its characters unchanged. Digits that are not hex make toInt return 0 and give a
            // zero byte.
            out += char(line.sliced(i + 1, 2).toByteArray().toInt(nullptr, 16));
            i += 2;
        } else {
            // An unknown escape keeps its backslash.
            out += '\\';
            out += c;
        }
    }
    return out;
}

QList<QByteArray> LoadCorpus()
{
    QList<QByteArray> corpus;
    // Lines starting with '#' are skipped before unescaping, so a text that should begin with '#'
    // can be written with `\x23`. Blank lines are kept and stand for the empty text.
    for (const QByteArray& line :
         test::ReadAll(test::FixturePath(QStringLiteral("item_setters/corpus.txt"))).split('\n'))
        if (!line.startsWith('#'))
            corpus << Unescaped(line);
    return corpus;
}

bool IsJsonObjectText(QByteArrayView text)
{
    // Starts as Damaged, so the text counts as an object only if the parser itself reports Parsed.
    // The checks on the braces also turn away texts with anything before or after the object, even
    // blanks.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    return text.startsWith('{') && text.endsWith('}') && ParseJSONObject(text, &status) &&
           status == TJSONParseStatus::Parsed;
}

// The random texts, numbers and choices of one run.
class TFuzzInput
{
  public:
    // The parameter is moved from, so the body reads m_corpus instead. The texts that are whole
    // JSON objects are collected once, for the calls that need valid details.
    explicit TFuzzInput(QList<QByteArray> corpus) : m_corpus(std::move(corpus)), m_random(kSeed)
    {
        for (const QByteArray& text : m_corpus)
            if (IsJsonObjectText(text))
                m_objects << text;
    }

    // Gives 0 to n - 1 and needs n above zero, which is why callers check for empty texts first.
    // The plain remainder gives the same result with any standard library, which
    // std::uniform_int_distribution does not promise.
    int Below(int n) { return int(m_random() % quint64(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    qint64 Number()
    {
        static const qint64 edges[] = {0, 1, -1, 202612, INT_MAX, qint64(INT_MAX) + 1, LLONG_MAX, LLONG_MIN};
        // Half the numbers are edge values. The others are shifted right by 0 to 63 bits, so small
        // and large ones are about equally frequent: a shift of 63 leaves 0 or 1, and no shift can
        // give a negative number.
        return Chance(50) ? edges[Below(std::size(edges))] : qint64(m_random() >> Below(64));
    }
    // A corpus text, often changed: cut, joined to another, a byte put in, or repeated long.
    QByteArray Bytes()
    {
        QByteArray text = m_corpus[Below(int(m_corpus.size()))];
        // Four of the six choices change the text and the other two leave it as it is. Cutting
        // always makes a non-empty text shorter, and repeating gives 1 to 300 copies.
        switch (Below(6)) {
        case 0:
            text.truncate(text.isEmpty() ? 0 : Below(int(text.size())));
            break;
        case 1:
            text += m_corpus[Below(int(m_corpus.size()))];
            break;
        case 2:
            text.insert(text.isEmpty() ? 0 : Below(int(text.size())), char(Below(256)));
            break;
        case 3:
            text = text.repeated(1 + Below(300));
            break;
        default:
            break;
        }
        return text;
    }
    // Wide text, now and then with a lone surrogate in it.
    QString Wide()
    {
        QString text = QString::fromUtf8(Bytes());
        // The surrogate goes in after the conversion because fromUtf8 replaces invalid bytes and
        // would never yield one. The sum covers 0xD800 to 0xDFFF, both halves of the surrogate
        // range.
        if (Chance(15))
            text.insert(text.isEmpty() ? 0 : Below(int(text.size())), QChar(char16_t(0xD800 + Below(0x800))));
        return text;
    }
    QByteArray ObjectText()
    {
        return m_objects.isEmpty() ? QByteArray("{}") : m_objects[Below(int(m_objects.size()))];
    }
    TLmSectionInfo Section()
    {
        // The fixed name "s", like "f" in Name, comes up often enough for later calls to meet a
        // section or field that an earlier call made. With random names alone, the removing calls
        // would seldom find anything.
        return {Chance(30) ? QByteArray("s") : Bytes(), Chance(30) ? QStringLiteral("S") : Wide()};
    }
    QByteArray Name() { return Chance(40) ? QByteArray("f") : Bytes(); }

  private:
    QList<QByteArray> m_corpus;
    QList<QByteArray> m_objects;
    std::mt19937_64 m_random;
};

// What a save must keep: the details as they were in memory, and the two switches as last set
// (their readers read the stored item, so they are followed here rather than read before).
struct TItemState
{
    QByteArray Details;
    // Both start as false, which is what must read back when no call of the round sets them.
    bool CtrlA = false, AutoType = false;
    bool operator==(const TItemState&) const = default;
};

QByteArray DetailsText(const TJSONObject* details)
{
    // A missing object gets a text of its own, so it does not compare equal to an empty one.
    return details ? JSONToText(details) : QByteArray("<none>");
}

TItemState StoredState(TCloudKeychainFormat& f, const QByteArray& uuid)
{
    return {DetailsText(f.ParseDetails(uuid).get()), f.ItemCtrlA(uuid), f.ItemAutoType(uuid)};
}

// Where two texts first differ, with a little of each around it.
std::string FirstDifference(const QString& what, const QString& a, const QString& b)
{
    if (a == b)
        return {};
    // Stops at the first character that differs, or at the end of the shorter text when it is the
    // beginning of the longer one.
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    // Shows up to 40 characters before the difference and 80 in all: for a difference at 100 the
    // excerpt covers 60 to 139, for one at 10 it starts at 0.
    const qsizetype from = std::max<qsizetype>(0, at - 40);
    return (what + QStringLiteral(" differ at %1 of %2/%3: after \"%4\", before \"%5\"; ")
                       .arg(at)
                       .arg(a.size())
                       .arg(b.size())
                       .arg(a.mid(from, 80), b.mid(from, 80)))
        .toStdString();
}

std::string Differences(const TItemState& after, const TItemState& before)
{
    return FirstDifference(QStringLiteral("details"), QString::fromUtf8(after.Details),
                           QString::fromUtf8(before.Details)) +
           FirstDifference(QStringLiteral("ctrlA"), QString::number(after.CtrlA),
                           QString::number(before.CtrlA)) +
           FirstDifference(QStringLiteral("autoType"), QString::number(after.AutoType),
                           QString::number(before.AutoType));
}

// One random setter call; its description for the trace. The switches it sets go into `state`.
QString RunSetter(TFuzzInput& in, TCloudKeychainFormat& f, int kind, const QByteArray& uuid,
                  TItemState& state)
{
    // Drawn for each call, even for setters that take no field kind.
    const int fieldKind = in.Below(20);
    switch (in.Below(20)) {
    case 0:
        f.SetFieldText(kind, uuid, in.Chance(50), in.Wide(), fieldKind, in.Bytes(), in.Name(), in.Section());
        return QStringLiteral("SetFieldText");
    case 1:
        f.SetFieldWideText(kind, uuid, in.Chance(50), in.Wide(), fieldKind, in.Wide(), in.Name(),
                           in.Section());
        return QStringLiteral("SetFieldWideText");
    case 2:
        f.SetFieldMemberText(kind, uuid, in.Wide(), fieldKind, in.Bytes(), in.Name(), in.Name(),
                             in.Section());
        return QStringLiteral("SetFieldMemberText");
    case 3:
        f.SetFieldMemberWideText(kind, uuid, in.Wide(), fieldKind, in.Wide(), in.Name(), in.Name(),
                                 in.Section());
        return QStringLiteral("SetFieldMemberWideText");
    case 4:
        f.SetFieldInt64(kind, uuid, in.Wide(), fieldKind, in.Number(), in.Name(), in.Section());
        return QStringLiteral("SetFieldInt64");
    case 5:
        f.RemoveField(kind, uuid, in.Name(), in.Section().Name);
        return QStringLiteral("RemoveField");
    case 6:
        f.RemoveSection(uuid, in.Section().Name);
        return QStringLiteral("RemoveSection");
    case 7:
        f.ClearSectionFields(uuid, in.Section().Name);
        return QStringLiteral("ClearSectionFields");
    case 8:
        f.RemoveDetailsMember(uuid, in.Name());
        return QStringLiteral("RemoveDetailsMember");
    case 9: {
        const auto textKind = TJSONTextKind(in.Below(3));
        // The text is chosen without regard to the text kind, so text that does not fit its kind
        // is passed as well.
        f.SetItemString(uuid, in.Name(), textKind, in.Chance(30) ? in.ObjectText() : in.Bytes());
        return QStringLiteral("SetItemString %1").arg(int(textKind));
    }
    case 10:
        f.SetItemWideString(uuid, in.Name(), in.Wide());
        return QStringLiteral("SetItemWideString");
    case 11:
        // The cast keeps the low 32 bits, so INT_MAX + 1 arrives as INT_MIN.
        f.SetItemInteger(uuid, in.Name(), int(in.Number()));
        return QStringLiteral("SetItemInteger");
    case 12:
        // The whole details are replaced only with text that parses as an object.
        f.SetDetailsJson(uuid, NewSecureStringA(in.ObjectText()));
        return QStringLiteral("SetDetailsJson");
    case 13:
        f.SetItemTitle(uuid, in.Wide());
        return QStringLiteral("SetItemTitle");
    case 14:
        f.SetItemUrls(uuid, in.Wide());
        return QStringLiteral("SetItemUrls");
    case 15:
        f.SetItemTags(uuid, in.Wide());
        return QStringLiteral("SetItemTags");
    case 16:
        f.SetItemFaveIndex(uuid, in.Number());
        return QStringLiteral("SetItemFaveIndex");
    case 17: {
        static const char* const policies[] = {"always", "never", "default", ""};
        // Half the calls use one of the four listed policies, the others any text from the corpus.
        f.SetItemAutosubmit(uuid, in.Chance(50) ? QByteArray(policies[in.Below(4)]) : in.Bytes());
        return QStringLiteral("SetItemAutosubmit");
    }
    case 18:
        state.CtrlA = in.Chance(50);
        f.SetItemCtrlA(uuid, state.CtrlA);
        return QStringLiteral("SetItemCtrlA");
    default:
        state.AutoType = in.Chance(50);
        f.SetItemAutoType(uuid, state.AutoType);
        return QStringLiteral("SetItemAutoType");
    }
}

// A vault object and the format standing on it.
struct TFuzzVault
{
    // Declared before Format so that it is destroyed after it, as the format may hold a plain
    // pointer to this object.
    std::unique_ptr<test::TTestKeychain> Keychain;
    std::unique_ptr<TCloudKeychainFormat> Format;
};

struct Tervakeychain
{
    static TFuzzVault Make(const QString& base, QString& folder)
    {
        folder = base + QStringLiteral("/Fuzz.tervakeychain");
        test::CopyTemplateInto(folder);
        // This format is made from the folder alone, so the Keychain pointer stays null.
        return {nullptr, std::make_unique<test::TOwnedFormat3>(folder)};
    }
};

struct LmVault
{
    static TFuzzVault Make(const QString& base, QString& folder)
    {
        folder = test::NewLmVaultFolder(base);
        TFuzzVault vault{std::make_unique<test::TTestKeychain>(folder), nullptr};
        // The vault object has to exist before the format that points to it. Returning the struct
        // moves only the owning pointers; the vault itself stays at its address.
        vault.Format = std::make_unique<TKeychainFormat4>(vault.Keychain.get());
        return vault;
    }
};

template <typename Harness> class ItemSetterFuzz : public ::testing::Test
{
};
using Formats = ::testing::Types<Tervakeychain, LmVault>;
TYPED_TEST_SUITE(ItemSetterFuzz, Formats);

TYPED_TEST(ItemSetterFuzz, SavesThatSucceedReadBack)
{
    static const int kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 22};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString folder;
    // Make also fills in `folder`, which CreateVault needs below.
    const TFuzzVault vault = TypeParam::Make(dir.path(), folder);
    TCloudKeychainFormat* format = vault.Format.get();
    const ISecureStringW password = NewSecureStringW(u"fuzz");
    format->CreateVault(folder, password);
    ASSERT_TRUE(format->Unlock(password));
    TFuzzInput in(LoadCorpus());
    QElapsedTimer timer;
    timer.start();
    int saves = 0;
    int round = 0;
    for (; round < kMaxRounds && timer.elapsed() < kTimeBudgetMs; ++round) {
        const int kind = kinds[in.Below(int(std::size(kinds)))];
        const QByteArray uuid = NewUUID().toLatin1();
        ASSERT_TRUE(format->CreateItem(TLmNewItem{.Kind = kind,
                                                  .Uuid = uuid,
                                                  .Created = 1,
                                                  .Updated = 1,
                                                  .Title = QStringLiteral("Fuzz"),
                                                  .Details = NewSecureStringA(in.ObjectText())}));
        ASSERT_TRUE(format->CommitItem(uuid));
        QStringList trace;
        TItemState before;
        format->BeginSave(uuid);
        // One to six setters run between BeginSave and EndSave, so a single save covers their
        // combined effect.
        for (int calls = 1 + in.Below(6); calls > 0; --calls) {
            try {
                trace << RunSetter(in, *format, kind, uuid, before);
            } catch (const ELockmere& e) {
                trace << QStringLiteral("refused: ") + e.Message();
            }
        }
        // Taken after the last setter and before SaveItem, so it shows the details the save is
        // meant to store.
        before.Details = DetailsText(format->DetailsJson(uuid));
        const bool saved = format->SaveItem(kind, uuid, 0, false, {}, u"Fuzz", {});
        // Ends the save whether or not it succeeded, before a failed one is skipped, so the next
        // round starts with none open.
        format->EndSave(uuid);
        if (!saved)
            continue;
        ++saves;
        // Without this the read-back could be answered from memory and would not show what was
        // stored.
        format->ClearCaches();
        const TItemState after = StoredState(*format, uuid);
        // The seed gives no short way to a single failing round, so the message carries the round,
        // the kind, the calls in order and the places that differ.
        ASSERT_TRUE(after == before) << "round " << round << " kind " << kind << ": "
                                     << trace.join(u", ").toStdString() << "\n"
                                     << Differences(after, before);
    }
    this->RecordProperty("rounds", round);
    this->RecordProperty("saves", saves);
    // Guards against a run that proves nothing because most saves were refused: after 400 rounds
    // at least 201 must have succeeded. It also fails when no round ran.
    EXPECT_GT(saves, round / 2);
}

} // namespace
} // namespace lm
