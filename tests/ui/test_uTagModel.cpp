/*
 * Checks the tag list behind the editor without any widget: where the boxes are placed, what lies
 * under a point, where a drag would drop, and which texts become tags. Tests of positions set the
 * tags, call Layout and then read boxes or ask about points, since those answers come from the
 * last layout. Tests of texts, moves and pasting work on the tag list alone and need no layout.
 * Text widths come from a fixed measuring function, so the expected pixels do not depend on a
 * font.
 */
#include "ui/uTagModel.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Six pixels a character; the editor is 20 pixels high.
constexpr int kEditorHeight = 20;

// Returns a model that has not been laid out yet; a test that reads boxes must call Layout first.
TTagModel Model(const QStringList& tags, bool multiLine)
{
    TTagModel model([](const QString& text) { return int(text.size()) * 6; });
    model.Tags = tags;
    model.MultiLine = multiLine;
    return model;
}

struct TBoxCase
{
    int Left, Top, Width;
};

// The size is asserted first so that the loop cannot index past the shorter list. A failed
// assertion leaves only this helper, and the calling test goes on.
void ExpectBoxes(const TTagModel& model, const std::vector<TBoxCase>& expected)
{
    ASSERT_EQ(model.Boxes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(model.Boxes()[i].Left, expected[i].Left) << i;
        EXPECT_EQ(model.Boxes()[i].Top, expected[i].Top) << i;
        EXPECT_EQ(model.Boxes()[i].Width, expected[i].Width) << i;
    }
}

const QStringList kThree{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};

} // namespace

TEST(TagModel, MultiLineRowsWrapAndTheEditorFollows)
{
    // "alpha ×" is 42 pixels of text and 58 with its margins, "beta ×" 52.
    TTagModel model = Model(kThree, true);
    // Beta ends at 74 + 52 = 126. Gamma would start at 134 and end at 192, beyond 150, so it opens
    // the second row at 8 + 32 + 8 = 48. The editor follows it at 8 + 58 + 8 = 74 and is centred
    // in the row by (32 - 20) / 2 = 6.
    model.Layout(150, 200, kEditorHeight);
    ExpectBoxes(model, {{8, 8, 58}, {74, 8, 52}, {8, 48, 58}});
    EXPECT_EQ(model.Rows(), 2);
    EXPECT_EQ(model.EditorLeft(), 74);
    EXPECT_EQ(model.EditorTop(), 48 + 6);
    EXPECT_EQ(model.ContentHeight(), 8 + 40 * 2);
    EXPECT_FALSE(model.Squeezed());

    // Narrower: every tag on its own row, and too little room left for the editor after the last.
    model.Layout(130, 200, kEditorHeight);
    // Beta would end at 126, which is inside 130 but not inside the right margin at 122, so it
    // wraps.
    ExpectBoxes(model, {{8, 8, 58}, {8, 48, 52}, {8, 88, 58}});
    EXPECT_EQ(model.Rows(), 4);
    EXPECT_EQ(model.EditorLeft(), 8);
    EXPECT_EQ(model.EditorTop(), 88 + 32 + 8 + 6);
    EXPECT_EQ(model.ContentHeight(), 8 + 40 * 4);
}

TEST(TagModel, ATagWiderThanARowLeavesNoBlankRowBeforeIt)
{
    TTagModel model = Model({QStringLiteral("a-very-long-tag-name")}, true);
    model.Layout(100, 200, kEditorHeight);
    // 20 characters plus the blank and the cross make 22. The box keeps its full 148 pixels
    // although the row has only 100, and it stays on the first row, because wrapping would gain no
    // room.
    ExpectBoxes(model, {{8, 8, 22 * 6 + 16}});
}

TEST(TagModel, ASingleRowDropsTheCrossesThenCutsEveryWidthEqually)
{
    TTagModel model = Model(kThree, false);
    // The boxes end at 192. With a gap of 8, the 64 pixels reserved for the editor and the margin
    // of 8 that makes 272, which fits into 300.
    model.Layout(300, 48, kEditorHeight);
    EXPECT_FALSE(model.Squeezed());
    EXPECT_EQ(model.ActualTagHeight(), 32);
    ExpectBoxes(model, {{8, 8, 58}, {74, 8, 52}, {134, 8, 58}});
    EXPECT_EQ(model.HitTest(55, 20), TagHitClose);

    // 272 no longer fits. Leaving out the blank and the cross saves 12 pixels a box, and 110 + 46
    // + 8 + 64 + 8 = 236 fits again, so no text has to be cut.
    model.Layout(250, 48, kEditorHeight);
    EXPECT_TRUE(model.Squeezed());
    ExpectBoxes(model, {{8, 8, 46}, {62, 8, 40}, {110, 8, 46}});
    EXPECT_EQ(model.BoxText(0), "alpha");
    // The right end of a box is the box, not its removal.
    EXPECT_EQ(model.HitTest(50, 20), 0);

    // Even 236 is too wide now, so the boxes share what the margins and the editor leave. The
    // division rounds down, so the row ends at 107 + 64 + 8 = 179 and not beyond 180.
    model.Layout(180, 48, kEditorHeight);
    EXPECT_TRUE(model.Squeezed());
    // (180 - 16 - 64) / 3 - 8 = 25
    ExpectBoxes(model, {{8, 8, 25}, {41, 8, 25}, {74, 8, 25}});
    EXPECT_EQ(model.EditorLeft(), 74 + 25 + 8);
}

TEST(TagModel, HitCodes)
{
    TTagModel model = Model(kThree, true);
    model.Layout(150, 200, kEditorHeight);
    // A plain index means the body of that tag, and the index plus TagHitClose means its cross.
    // The cases use the layout of the first test: alpha spans 8 to 66 and beta 74 to 126 on the
    // first row, gamma starts the second at 48, and the editor's corner is at (74, 54).
    struct Case
    {
        int X, Y, Hit;
    };
    const Case cases[] = {
        {10, 10, 0},
        {66, 40, 0},           // edges belong to the box
        {55, 20, TagHitClose}, // "×" of alpha: 52 to 58
        {122, 20, 1},          // beta's text, left of its "×" at 112 to 118
        {115, 20, 1 + TagHitClose},
        {70, 20, TagHitNone}, // the gap between two boxes
        {4, 4, TagHitNone},   // the margin
        {20, 60, 2},
        {80, 60, TagHitEditor}, // at and below the editor's corner
        {140, 190, TagHitEditor},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.HitTest(c.X, c.Y), c.Hit) << c.X << "," << c.Y;
}

TEST(TagModel, DropPositions)
{
    TTagModel model = Model(kThree, true);
    model.Layout(150, 200, kEditorHeight);
    // A position n means in front of tag n, so three tags have the positions 0 to 3. The end of
    // the first row and the front of gamma, which starts the second, are both position 2.
    struct Case
    {
        int X, Y, Position;
        const char* Where;
    };
    const Case cases[] = {
        {2, 20, 0, "before the first tag"},
        {30, 20, 0, "on the first tag"},
        {70, 20, 1, "between the first and the second"},
        {130, 20, 2, "beyond the end of the first row"},
        {20, 60, 2, "on the first tag of the second row"},
        {100, 60, 3, "at the end"},
        {100, 2, 1, "above the first row, counted as on it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.DropPosition(c.X, c.Y), c.Position) << c.Where;
}

TEST(TagModel, MovingATagToADropPosition)
{
    // Drop counts positions in the list before the tag is taken out. Moving 0 to 3 therefore
    // inserts alpha at index 2 of the remaining two tags. Dropping a tag in front of itself or of
    // its successor leaves the order as it is and returns false.
    struct Case
    {
        int From, Drop;
        bool Moved;
        QStringList After;
    };
    const Case cases[] = {
        {0, 3, true, {"beta", "gamma", "alpha"}},
        {0, 0, false, kThree},
        {0, 1, false, kThree},
        {2, 0, true, {"gamma", "alpha", "beta"}},
        {1, 3, true, {"alpha", "gamma", "beta"}},
    };
    for (const Case& c : cases) {
        TTagModel model = Model(kThree, true);
        EXPECT_EQ(model.MoveTag(c.From, c.Drop), c.Moved) << c.From << "->" << c.Drop;
        EXPECT_EQ(model.Tags, c.After) << c.From << "->" << c.Drop;
    }
}

TEST(TagModel, AdmittedTextsFollowTheTypingRules)
{
    TTagModel model = Model({QStringLiteral("foo")}, true);
    // Admit returns the text as it would be stored; an empty result means it was refused.
    EXPECT_EQ(model.Admit(QStringLiteral("  bar ")), "bar");
    EXPECT_EQ(model.Admit(QStringLiteral("FOO")), QString());
    EXPECT_EQ(model.Admit(QStringLiteral("   ")), QString());
    // With both rules relaxed, the text comes back unchanged, trailing blank included.
    model.AllowDuplicates = true;
    model.TrimInput = false;
    EXPECT_EQ(model.Admit(QStringLiteral("Foo ")), "Foo ");
    // Holds although TrimInput is off by now: swallowing such a blank is separate from trimming
    // the finished text.
    EXPECT_TRUE(model.IgnoresChar(u' ', true));
    EXPECT_FALSE(model.IgnoresChar(u' ', false));
    for (QChar c : {QChar(u' '), QChar(u','), QChar(u';')})
        EXPECT_TRUE(model.IsAcceptChar(c)) << int(c.unicode());
    model.SemicolonAccepts = false;
    EXPECT_FALSE(model.IsAcceptChar(u';'));
}

TEST(TagModel, DelimitedTextQuotesWhatNeedsItAndReadsBack)
{
    TTagModel model = Model({"a,b", "say \"hi\"", "two words", "plain"}, true);
    EXPECT_EQ(model.DelimitedText(), R"("a,b","say ""hi""","two words",plain)");
    // Reading back must give exactly the original tags, otherwise copying and pasting would change
    // them.
    EXPECT_EQ(TTagModel::ParseDelimited(model.DelimitedText()), model.Tags);

    struct Case
    {
        const char* Text;
        QStringList Pieces;
    };
    // Outside quotes a blank separates like a comma, but blanks around a comma add no pieces.
    // Commas do produce empty pieces, even at the end of the text, and a quote left open runs to
    // the end.
    const Case cases[] = {
        {"a b", {"a", "b"}}, {" a , b ", {"a", "b"}},  {"a,", {"a", ""}}, {"\"open", {"open"}},
        {"   ", {}},         {"a,,b", {"a", "", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTagModel::ParseDelimited(QString::fromUtf8(c.Text)), c.Pieces) << c.Text;
}

TEST(TagModel, PastedTagsPassTheTypingRules)
{
    struct Case
    {
        QStringList Before;
        const char* Pasted;
        QStringList After;
    };
    // Pieces are admitted one after another against the growing list. In the second case "X" is
    // refused because "x" is there already. In the third the quotes preserve the blanks while
    // splitting, and the trimming rule removes them afterwards.
    const Case cases[] = {
        {{"a"}, "x,y", {"a", "x", "y"}},
        {{"x"}, "a, X ;z", {"x", "a", "z"}}, // duplicate refused, ";" splits
        {{}, "\" padded \",,", {"padded"}},  // trimmed, empty pieces dropped
        {{}, R"("a,b","say ""hi""","two words",plain)", {"a,b", "say \"hi\"", "two words", "plain"}},
    };
    for (const Case& c : cases) {
        TTagModel model = Model(c.Before, true);
        model.Paste(QString::fromUtf8(c.Pasted));
        EXPECT_EQ(model.Tags, c.After) << c.Pasted;
    }
}
