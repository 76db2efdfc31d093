/*
 * Checks the fixed 48-byte record that carries a request with five argument slots, and the way
 * texts travel in those slots. A slot holds a number or an atom: a short text is the atom's own
 * name, while a longer one lies in a mapping whose GUID name the atom holds. Reading a slot
 * deletes its atom, so a text can be read once, and the sender has to keep the mapping open until
 * then. The text tests share a fixture that points the runtime folder at a temporary one.
 */
#include "foundation/uAgentRequest.h"

#include "platform/win/WinAtoms.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// A private atom table and mapping lock for each test.
class AgentArgText : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        m_saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }
    // Runs before the members are destroyed, so the variable no longer names the temporary folder
    // when QTemporaryDir removes it.
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }

    QTemporaryDir m_runtime;
    QByteArray m_saved;
};

// The letters cycle from a to z, so Text(n) is a prefix of any longer Text and serves as the
// expected result of a cut.
QString Text(int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(u'a' + i % 26);
    return text;
}

// Runs the script in python3 and turns the hex it prints into bytes. A 20-second timeout or a
// non-zero exit gives an empty array, which the caller's size assertion catches.
QByteArray PythonPack(const QString& script)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {};
    return QByteArray::fromHex(python.readAllStandardOutput().trimmed());
}

} // namespace

TEST(AgentRequest, BytesMatchAnIndependentPacking)
{
    TAgentRequest request = MakeAgentRequest(7, 3);
    request.Args[0] = {300, 0xC123};
    SetAgentArgNumber(request.Args[1], 0x89ABCDEFu);
    request.Args[2] = {2047, 0xFFFF};
    request.Args[4] = {-1, 0x1u};
    // Two ints are followed by five slots of 8 bytes, so 8 + 5 * 8 = 48. An atom fills the low 16
    // bits of a slot's second word and leaves the high half zero; a number takes all 32 bits and
    // its length stays 0. Slot 4 is packed although nArgs is 3.
    const QByteArray expected = PythonPack(QStringLiteral(
        "import struct; print(struct.pack('<ii iHH iI iHH iI iI', 7, 3, 300, 0xC123, 0, 0, 0x89ABCDEF,"
        " 2047, 0xFFFF, 0, 0, 0, -1, 1).hex())"));
    ASSERT_EQ(expected.size(), kAgentRequestSize);
    EXPECT_EQ(request.ToBytes().toHex(), expected.toHex());

    const std::optional<TAgentRequest> back = TAgentRequest::FromBytes(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->ID, 7);
    EXPECT_EQ(back->nArgs, 3);
    EXPECT_EQ(back->Args[0].Length, 300);
    EXPECT_EQ(back->Args[0].Atom(), 0xC123);
    EXPECT_EQ(GetAgentArgNumber(back->Args[1]), 0x89ABCDEFu);
    EXPECT_EQ(back->Args[4].Length, -1);
}

TEST(AgentRequest, OnlyARecordOfFortyEightBytesIsRead)
{
    const QByteArray bytes = MakeAgentRequest(1, 0).ToBytes();
    EXPECT_FALSE(TAgentRequest::FromBytes(bytes.left(47)).has_value());
    EXPECT_FALSE(TAgentRequest::FromBytes(bytes + '\0').has_value());

    COPYDATASTRUCT data;
    data.cbData = 48;
    EXPECT_FALSE(TAgentRequest::FromCopyData(&data).has_value()) << "no data pointer";
    EXPECT_FALSE(TAgentRequest::FromCopyData(nullptr).has_value());
    data.lpData = bytes.constData();
    // The pointer is good now, so only the size, that of a record with four slots, can cause the
    // refusal.
    data.cbData = 40;
    EXPECT_FALSE(TAgentRequest::FromCopyData(&data).has_value());
    data.cbData = 48;
    ASSERT_TRUE(TAgentRequest::FromCopyData(&data).has_value());
    EXPECT_EQ(TAgentRequest::FromCopyData(&data)->ID, 1);
}

TEST_F(AgentArgText, TravelsAsAnAtomOrAMappingAndLeavesNoAtom)
{
    struct Case
    {
        int Length;
        bool Mapping;
        int Received;
    };
    // 255 characters still fit in an atom name, and 256 is the first length that needs a mapping.
    // Above 2047 the text is cut, so 2048 and 3000 both arrive as 2047.
    const Case cases[] = {{1, false, 1},      {255, false, 255},  {256, true, 256},
                          {2047, true, 2047}, {2048, true, 2047}, {3000, true, 2047}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        const QString text = Text(c.Length);
        TAgentArg arg;
        TAgentArgMapping mapping = SetAgentArgText(arg, text);
        EXPECT_EQ(mapping.IsValid(), c.Mapping);
        EXPECT_EQ(arg.Length, c.Received);
        ASSERT_NE(arg.Atom(), 0);
        // The name has to be fetched before the read below, which deletes the atom.
        const QString atomName = GlobalGetAtomName(arg.Atom());
        if (c.Mapping) {
            EXPECT_TRUE(!QUuid::fromString(atomName).isNull() && atomName.startsWith(u'{'))
                << atomName.toStdString();
        } else {
            EXPECT_EQ(atomName, text);
        }

        bool valid = false;
        EXPECT_EQ(GetAgentArgText(arg, &valid), text.left(c.Received));
        EXPECT_TRUE(valid);
        EXPECT_TRUE(GlobalGetAtomName(arg.Atom()).isEmpty()) << "the receiver deletes the atom";
        EXPECT_EQ(GlobalFindAtom(atomName), 0);
    }
}

TEST_F(AgentArgText, AMappingClosedBeforeTheReadGivesNothing)
{
    TAgentArg arg;
    TAgentArgMapping mapping = SetAgentArgText(arg, Text(400));
    const QString name = GlobalGetAtomName(arg.Atom());
    mapping.Close();
    EXPECT_TRUE(GetAgentArgText(arg).isEmpty()) << "the mapping went with its only handle";
    EXPECT_EQ(GlobalFindAtom(name), 0);
}

TEST_F(AgentArgText, BadSlotsGiveNothingAndStillDeleteTheAtom)
{
    const ATOM tooLong = GlobalAddAtom(QStringLiteral("some text"));
    const ATOM negative = GlobalAddAtom(QStringLiteral("other text"));
    const ATOM noMapping = GlobalAddAtom(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    struct Case
    {
        TAgentArg Arg;
        bool Valid;
    };
    // A length outside 0 to 2047 makes the slot invalid. A missing mapping or an unknown atom
    // gives an empty text too, but the slot still counts as valid.
    const Case cases[] = {
        {{2048, tooLong}, false}, {{-5, negative}, false}, {{300, noMapping}, true},
        {{10, 0xC777}, true},     {{0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arg.Length);
        // Starts as the opposite of the expected value, so the check fails if the call leaves the
        // flag unwritten.
        bool valid = !c.Valid;
        EXPECT_TRUE(GetAgentArgText(c.Arg, &valid).isEmpty());
        EXPECT_EQ(valid, c.Valid);
        if (c.Arg.Atom() != 0) {
            EXPECT_TRUE(GlobalGetAtomName(c.Arg.Atom()).isEmpty());
        }
    }
}

TEST_F(AgentArgText, ALengthShorterThanTheTextReadsNoFurther)
{
    TAgentArg arg;
    TAgentArgMapping mapping = SetAgentArgText(arg, Text(1000));
    arg.Length = 300;
    EXPECT_EQ(GetAgentArgText(arg), Text(300));

    TAgentArg shortArg;
    // The returned mapping can be dropped at once, because 200 characters travel in the atom name
    // itself.
    SetAgentArgText(shortArg, Text(200));
    shortArg.Length = 20;
    EXPECT_EQ(GetAgentArgText(shortArg), Text(20));
}

TEST_F(AgentArgText, AnEmptyTextIsAnEmptySlot)
{
    // The slot starts with stale contents to show that an empty text clears both fields.
    TAgentArg arg{5, 0xC001};
    EXPECT_FALSE(SetAgentArgText(arg, QString()).IsValid());
    EXPECT_EQ(arg.Length, 0);
    EXPECT_EQ(arg.Atom(), 0);
    EXPECT_TRUE(GetAgentArgText(arg).isEmpty());
}

TEST(AgentRequest, TruncateTextCutsAtTheLimit)
{
    EXPECT_EQ(TruncateText(Text(10), 4), Text(4));
    EXPECT_EQ(TruncateText(Text(3), 4), Text(3));
    EXPECT_EQ(TruncateText(Text(3), -1), QString());
}
