// The outgoing message builder, the capability and pairing-value lists, and the traffic lines.
#include "agent/server/uLmCapabilities.h"
#include "agent/server/uLmMessage.h"
#include "agent/server/uSynapse.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Each case builds on a new message and compares the whole text, so member order counts too. The
// index passed with a path is the position of its last element: with 2, "payload" and "item" are
// walked as objects and "uuid" is the member written.
TEST(LmMessage, BuildsTheOrderedObjectAtPaths)
{
    struct Case
    {
        const char* name;
        std::function<void(TLmMessage&)> build;
        QByteArray expected;
    };
    const QByteArrayList uuid{"payload", "item", "uuid"};
    // Missing objects on the way are created, as "path creates item" shows. An index of -1 names
    // no element, so the message stays as constructed.
    const std::vector<Case> cases = {
        {"empty", [](TLmMessage&) {}, R"({"version":4,"payload":{}})"},
        {"path creates item", [&](TLmMessage& m) { m.SetPathString(uuid, 2, "A1"); },
         R"({"version":4,"payload":{"item":{"uuid":"A1"}}})"},
        {"index -1 does nothing", [&](TLmMessage& m) { m.SetPathString(uuid, -1, "A1"); },
         R"({"version":4,"payload":{}})"},
        {"boolean true/false",
         [](TLmMessage& m) {
             m.SetPathBoolean({"payload", "ok"}, 1, false);
         },
         R"({"version":4,"payload":{"ok":false}})"},
        {"boolean Y/N",
         [](TLmMessage& m) {
             // The fourth argument switches from JSON true and false to the strings "Y" and "N".
             m.SetPathBoolean({"payload", "a"}, 1, true, true);
             m.SetPathBoolean({"payload", "b"}, 1, false, true);
         },
         R"({"version":4,"payload":{"a":"Y","b":"N"}})"},
        {"walk stops at a non-object",
         [&](TLmMessage& m) {
             m.SetPathString({"payload", "item"}, 1, "text");
             // "item" already holds a string, so the walk can't enter it and stays in "payload".
             // The last name is still written there: "uuid" lands beside "item", and the string is
             // not overwritten.
             m.SetPathInteger(uuid, 2, 7);
         },
         R"({"version":4,"payload":{"item":"text","uuid":7}})"},
        {"new members",
         [](TLmMessage& m) {
             m.SetPathNew({"payload", "s"}, 1, TLmMessage::kString);
             m.SetPathNew({"payload", "o"}, 1, TLmMessage::kObject);
             m.SetPathNew({"payload", "a"}, 1, TLmMessage::kArray);
         },
         R"({"version":4,"payload":{"s":"","o":{},"a":[]}})"},
        {"append each kind",
         [](TLmMessage& m) {
             const QByteArrayList list{"payload", "list"};
             // The first append creates the array. For objects and arrays the value is JSON text
             // that gets parsed; text that doesn't parse is dropped without adding an element, so
             // four calls leave three entries.
             m.AppendPath(list, 1, TLmMessage::kString, "one");
             m.AppendPath(list, 1, TLmMessage::kObject, R"({"k":1})");
             m.AppendPath(list, 1, TLmMessage::kArray, "[2,3]");
             m.AppendPath(list, 1, TLmMessage::kObject, "not json");
         },
         R"({"version":4,"payload":{"list":["one",{"k":1},[2,3]]}})"},
        {"append to a non-array does nothing",
         [](TLmMessage& m) {
             m.SetPathString({"payload", "list"}, 1, "x");
             m.AppendPath({"payload", "list"}, 1, TLmMessage::kString, "one");
         },
         R"({"version":4,"payload":{"list":"x"}})"},
        {"action and number after payload",
         [](TLmMessage& m) {
             // "payload" exists from construction, right after "version", so members set later
             // follow it whatever the order of the calls.
             m.SetPathString({"payload", "k"}, 1, "v");
             m.SetString("action", "welcome");
             m.SetInteger("number", 3);
         },
         R"({"version":4,"payload":{"k":"v"},"action":"welcome","number":3})"},
        {"payload replaced in place",
         [](TLmMessage& m) {
             m.SetString("action", "x");
             EXPECT_TRUE(m.SetPayload(R"({"a":[1]})"));
             // A payload must be an object. The array is refused with false, and the payload set
             // just before stays, as the expected text shows.
             EXPECT_FALSE(m.SetPayload("[1]"));
         },
         R"({"version":4,"payload":{"a":[1]},"action":"x"})"},
    };
    for (const Case& c : cases) {
        TLmMessage message(4);
        c.build(message);
        EXPECT_EQ(message.Text(), c.expected) << c.name;
    }
}

// Wipe marks reach strings by two routes: the last argument of SetPathString for a single secret,
// and SetPayload for text parsed from outside, where the caller has no way to point out the
// secrets.
TEST(LmMessage, SecretsAndParsedPayloadAreWipeMarked)
{
    TLmMessage message(4);
    message.SetPathString({"payload", "password"}, 1, "hunter2", true);
    const auto* secret =
        dynamic_cast<const TJSONString*>(message.Payload()->FindPair("password")->ValueNode());
    // The cast gives null if the value is not a string node, so this must stop the test before the
    // pointer is used.
    ASSERT_NE(secret, nullptr);
    EXPECT_TRUE(secret->IsWipeMarked());
    ASSERT_TRUE(message.SetPayload(R"({"p":"s"})"));
    EXPECT_TRUE(
        dynamic_cast<const TJSONString*>(message.Payload()->FindPair("p")->ValueNode())->IsWipeMarked());
    EXPECT_EQ(message.PayloadText(), R"({"p":"s"})");
}

// The second capability holds quotes and a comma. Pasted into the JSON unescaped, it would end its
// own string and add text of its own; the round trip shows that it remains one entry.
TEST(LmCapabilities, AQuoteInACapabilityStaysOneString)
{
    TCapabilities caps;
    caps.SetItems({"S", R"(x","injected":"y)", "back\\slash"});
    const QByteArray json = caps.ToJSON();
    EXPECT_EQ(json, R"(["S","x\",\"injected\":\"y","back\\slash"])");
    TCapabilities back;
    ASSERT_TRUE(back.FromJSON(json));
    EXPECT_EQ(back.Items(), caps.Items());
    // A refused text also empties the list: the three entries read before are gone, so a failed
    // read leaves no old capabilities behind.
    EXPECT_FALSE(back.FromJSON(R"({"a":1})"));
    EXPECT_EQ(back.Count(), 0);

    TAuthInfo info;
    info.SetValue("cc", R"(a"b)");
    info.SetValue("cs", "c=d");
    // Setting a name again replaces its value in place: "cc" becomes "e" but stays ahead of "cs",
    // and no second "cc" appears.
    info.SetValue("cc", "e");
    EXPECT_EQ(info.ToJSON(), R"({"cc":"e","cs":"c=d"})");
    TAuthInfo read;
    ASSERT_TRUE(read.FromJSON(R"({"cc":"x\"y","cs":"z"})"));
    EXPECT_EQ(read.Value(u"cc"), R"(x"y)");
    EXPECT_EQ(read.Value(u"cs"), "z");
    // An unknown name reads as empty, so Value alone can't tell a missing entry from an empty one.
    EXPECT_EQ(read.Value(u"none"), "");
}

// The arrow grows by a dash for shorter names so that the log columns line up: "<-- Firefox" is 4
// + 7 characters and "<--- Chrome" is 5 + 6, both 11.
TEST(Synapse, TrafficPrefixesPadTheArrowToSevenCharacters)
{
    struct Case
    {
        const char* name;
        bool incoming;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"Chrome", true, "<--- Chrome"},
                                           {"Chrome", false, "---> Chrome"},
                                           {"Firefox", true, "<-- Firefox"},
                                           {"Firefox", false, "--> Firefox"},
                                           {"Unknown", true, "<-- Unknown"},
                                           {"Safari", true, "<--- Safari"},
                                           {"Safari", false, "---> Safari"}})
        EXPECT_EQ(TrafficPrefix(QString::fromLatin1(c.name), c.incoming), QString::fromLatin1(c.expected))
            << c.name;
    EXPECT_EQ(TrafficLine(u"<--- Chrome", u"hello", QStringView(u"{}")), "<--- Chrome: [hello]: {}");
    // Without a third argument the line ends after the bracket, with no trailing colon.
    EXPECT_EQ(TrafficLine(u"---> Chrome", u"welcome"), "---> Chrome: [welcome]");
    EXPECT_EQ(TSynapse::ReportPrompt(), "Click here to report this problem to us.");
    EXPECT_TRUE(VersionWithNoeticBuild(17).endsWith(" (17)"));
    // With no build number the brackets are left out altogether, rather than shown empty or with a
    // zero.
    EXPECT_FALSE(VersionWithNoeticBuild(std::nullopt).contains('('));
}

} // namespace
} // namespace lm
