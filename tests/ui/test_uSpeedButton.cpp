/*
 * Checks button behaviour at two levels: first the plain rules for sizes, glyph pixels, the focus
 * rectangle and the edit tint, called with bare values, then the widgets that should show the same
 * results. The folding tests share the form TFrmFolding, whose fixed rectangles let the expected
 * numbers be worked out by hand. The painting tests render a button into an image through Render
 * and compare pixels or whole images.
 */
#include "ui/uButtonRules.h"
#include "ui/uEdit.h"
#include "ui/uForm.h"
#include "ui/uSpeedButton.h"
#include "ui/uSpeedButtonEx.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace lm;

TEST(ButtonRules, OpeningABoxGrowsEveryContainerAndMovesOnlyTheLowerBoxes)
{
    // The change is the target height less the present one: 120 - 20 = 100 when opening, 20 - 120
    // = -100 when folding.
    EXPECT_EQ(CollapseChange(true, 20, 120, 20), 100);
    EXPECT_EQ(CollapseChange(false, 120, 120, 20), -100);
    // The form holds the frame; the frame holds the box at its top 30.
    std::vector<TCollapseContainer> containers = {
        {200, 30, {{10, 160, 300, 30}, {10, 0, 300, 20}}},
        {300, 50, {{10, 230, 300, 40}, {10, 50, 100, 20}}},
    };
    const std::vector<TCollapseContainer> before = containers;
    // Both heights grow by 100, and so do the tops of the boxes below the folding one. Each
    // container compares with the box's top in its own coordinates, 30 in the frame and 50 in the
    // form, and the comparison is strict: the box at 160 goes to 260, the one at exactly 50 stays.
    ApplyCollapseChange(containers, 100);
    EXPECT_EQ(containers[0].Height, 300);
    EXPECT_EQ(containers[1].Height, 400);
    EXPECT_EQ(containers[0].GroupBoxes[0], QRect(10, 260, 300, 30));
    EXPECT_EQ(containers[0].GroupBoxes[1], QRect(10, 0, 300, 20)) << "above the box";
    EXPECT_EQ(containers[1].GroupBoxes[0], QRect(10, 330, 300, 40));
    EXPECT_EQ(containers[1].GroupBoxes[1], QRect(10, 50, 100, 20)) << "level with the box";
    // Undoing works because 260 and 330 are still below the tops 30 and 50, so the same boxes are
    // picked and moved back.
    ApplyCollapseChange(containers, -100);
    for (size_t i = 0; i < containers.size(); ++i) {
        EXPECT_EQ(containers[i].Height, before[i].Height);
        EXPECT_EQ(containers[i].GroupBoxes, before[i].GroupBoxes);
    }
}

TEST(ButtonRules, DisabledGlyphTransforms)
{
    // ARGB32 stores colour apart from alpha, so red can be compared exactly after the halving; a
    // premultiplied format would round it. The odd alphas pin the rounding: 255 becomes 127 and
    // 101 becomes 50.
    QImage glyph(2, 1, QImage::Format_ARGB32);
    glyph.setPixel(0, 0, qRgba(200, 40, 10, 255));
    glyph.setPixel(1, 0, qRgba(0, 128, 255, 101));
    EXPECT_EQ(DisabledGlyph(glyph, {}), glyph) << "no options leave the pixels as they are";

    const QImage grey = DisabledGlyph(glyph, TPngOption::pngGrayscaleOnDisabled);
    const QImage blended = DisabledGlyph(glyph, TPngOption::pngBlendOnDisabled);
    const QImage both =
        DisabledGlyph(glyph, TPngOption::pngGrayscaleOnDisabled | TPngOption::pngBlendOnDisabled);
    for (int x = 0; x < 2; ++x) {
        const QRgb g = grey.pixel(x, 0);
        EXPECT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g)) << x;
        EXPECT_EQ(qAlpha(g), qAlpha(glyph.pixel(x, 0)));
        EXPECT_EQ(qAlpha(blended.pixel(x, 0)), qAlpha(glyph.pixel(x, 0)) / 2);
        EXPECT_EQ(qRed(blended.pixel(x, 0)), qRed(glyph.pixel(x, 0)));
        EXPECT_EQ(qAlpha(both.pixel(x, 0)), qAlpha(glyph.pixel(x, 0)) / 2);
        EXPECT_EQ(qRed(both.pixel(x, 0)), qBlue(both.pixel(x, 0)));
    }
}

TEST(ButtonRules, FocusRectangleOnlyForTheFocusedDefaultButtonThatIsNotFlat)
{
    // All three conditions must hold. The second to fourth rows each break a single one, so a rule
    // that forgets a condition fails a row.
    const struct
    {
        bool isDefault, focused, flat, draws;
    } cases[] = {
        {true, true, false, true},   {true, true, true, false},   {false, true, false, false},
        {true, false, false, false}, {false, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawsFocusRect(c.isDefault, c.focused, c.flat), c.draws)
            << c.isDefault << c.focused << c.flat;
}

TEST(ButtonRules, TintIsRestoredOnLeaveAndNeverGivenToAnEditWithABorder)
{
    const QColor white(Qt::white);
    // The tint object remembers the colour it replaced, so the order of these calls matters.
    // Update takes hovering, borderless and the present colour, and gives the colour to set, or
    // nothing when the edit is to be left alone.
    TEditTint tint;
    EXPECT_FALSE(tint.Update(true, false, white)) << "an edit with a border";
    EXPECT_EQ(tint.Update(true, true, white), HoverTintColor());
    EXPECT_FALSE(tint.Update(true, true, HoverTintColor())) << "already tinted: the saved colour stays";
    EXPECT_EQ(tint.Update(false, true, HoverTintColor()), white);
    // The saved white was used up by the call before, so a second leave does not overwrite a
    // colour set since.
    EXPECT_FALSE(tint.Update(false, true, Qt::yellow)) << "given back once only";
}

namespace {

// The box lies in a frame in the form, so folding must pass its height change through both. Lower
// boxes on both levels should follow, while the upper box and the push button should stay.
class TFrmFolding : public TLmForm
{
  public:
    TFrmFolding()
    {
        setFixedSize(400, 300);
        frame = new QWidget(this);
        frame->setGeometry(0, 20, 400, 200);
        MarkAsFrame(frame);
        box = new QGroupBox(frame);
        box->setGeometry(10, 30, 300, 120);
        toggle = new TSpeedButton(box);
        toggle->setGeometry(0, 0, 20, 20);
        edit = new QLineEdit(box);
        edit->setGeometry(30, 40, 200, 22);
        lowerInFrame = new QGroupBox(frame);
        lowerInFrame->setGeometry(10, 160, 300, 30);
        upperInForm = new QGroupBox(this);
        upperInForm->setGeometry(10, 0, 300, 18);
        lowerInForm = new QGroupBox(this);
        lowerInForm->setGeometry(10, 230, 300, 40);
        buttonInForm = new QPushButton(this);
        buttonInForm->setGeometry(10, 275, 80, 20);
        // Linking comes after the geometry, because the height the box has by then, 120, is what
        // the tests expect as ExpandedHeight.
        toggle->SetGroupBox(box);
    }

    std::map<QWidget*, QRect> Rectangles() const
    {
        std::map<QWidget*, QRect> rects;
        for (QWidget* w : findChildren<QWidget*>())
            rects[w] = w->geometry();
        // The form's screen position is left out, as the window system may choose it; its size is
        // what folding changes.
        rects[const_cast<TFrmFolding*>(this)] = QRect(QPoint(), size());
        return rects;
    }

    QWidget* frame;
    QGroupBox* box;
    TSpeedButton* toggle;
    QLineEdit* edit;
    QGroupBox* lowerInFrame;
    QGroupBox* upperInForm;
    QGroupBox* lowerInForm;
    QPushButton* buttonInForm;
};

} // namespace

TEST(SpeedButton, FoldingAndOpeningResizeFormAndFrameAndTwoTogglesRestoreEveryRectangle)
{
    // This state is process-wide and decides whether folded controls lose their tab stop, so it is
    // set explicitly.
    QAccessible::setActive(false);
    TFrmFolding form;
    const auto before = form.Rectangles();
    int toggling = 0;
    int toggled = 0;
    // Toggling must come before toggled: on the nth call toggling is already n while toggled is
    // still n - 1.
    form.toggle->OnToggling = [&](TSpeedButton*) {
        ++toggling;
        EXPECT_EQ(toggled, toggling - 1);
    };
    form.toggle->OnToggled = [&](TSpeedButton*) { ++toggled; };
    ASSERT_EQ(form.toggle->ExpandedHeight, 120);
    EXPECT_FALSE(form.toggle->IsCollapsed());

    // Folding takes 120 - 20 = 100 from the box, the frame and the form, and pulls the lower boxes
    // up from 160 to 60 and from 230 to 130.
    QTest::mouseClick(form.toggle, Qt::LeftButton);
    EXPECT_TRUE(form.toggle->IsCollapsed());
    EXPECT_EQ(form.box->height(), 20);
    EXPECT_EQ(form.frame->height(), 100);
    EXPECT_EQ(form.height(), 200);
    EXPECT_EQ(form.lowerInFrame->y(), 60);
    EXPECT_EQ(form.lowerInForm->y(), 130);
    EXPECT_EQ(form.upperInForm->y(), 0);
    EXPECT_EQ(form.buttonInForm->y(), 275) << "only group boxes move";
    // The hidden edit must drop out of the Tab order, but the toggle in the same box must stay
    // reachable, or the keyboard could not open the box again.
    EXPECT_EQ(form.edit->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(form.toggle->focusPolicy(), Qt::NoFocus);

    QTest::mouseClick(form.toggle, Qt::LeftButton);
    EXPECT_FALSE(form.toggle->IsCollapsed());
    EXPECT_EQ(form.Rectangles(), before);
    EXPECT_EQ(form.edit->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(toggling, 2);
    EXPECT_EQ(toggled, 2);

    form.toggle->SetCollapsed(false);
    EXPECT_EQ(toggling, 2) << "no change, no events";
}

TEST(SpeedButton, WithAScreenReaderFoldedControlsKeepTheirTabStops)
{
    TFrmFolding form;
    // Switched on before the folding, which is when focus policies change, and off again at the
    // end so that later tests do not inherit it.
    QAccessible::setActive(true);
    form.toggle->SetCollapsed(true);
    EXPECT_TRUE(form.toggle->IsCollapsed());
    EXPECT_EQ(form.edit->focusPolicy(), Qt::StrongFocus);
    QAccessible::setActive(false);
}

namespace {

QImage Render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage has undefined contents, so pixels the widget leaves unpainted could make two
    // renderings differ at random.
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

QImage RedGlyph()
{
    QImage glyph(16, 16, QImage::Format_ARGB32);
    glyph.fill(qRgba(220, 0, 0, 255));
    return glyph;
}

} // namespace

TEST(BitBtn, AFlatButtonNeverShowsTheFocusRectangle)
{
    QWidget window;
    window.resize(200, 100);
    auto* flat = new TBitBtn(&window);
    flat->setGeometry(10, 10, 100, 28);
    flat->setText(QStringLiteral("Copy"));
    flat->SetPngImage(RedGlyph());
    flat->SetFlat(true);
    flat->setDefault(true);
    auto* other = new QPushButton(&window);
    other->setGeometry(10, 50, 80, 28);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();

    other->setFocus();
    const QImage unfocused = Render(*flat);
    flat->setFocus();
    ASSERT_TRUE(flat->hasFocus());
    EXPECT_EQ(Render(*flat), unfocused);
    flat->SetFlat(false);
    EXPECT_NE(Render(*flat), unfocused);
}

TEST(BitBtn, ADisabledGlyphIsDrawnByTheOptions)
{
    TBitBtn button;
    button.resize(40, 28);
    button.SetPngImage(RedGlyph());
    button.setEnabled(false);
    // Centred, the 16 by 16 glyph spans 12 to 27 across and 6 to 21 down, so this point lies well
    // inside it.
    const QPoint centre(20, 14);
    button.SetPngOptions({});
    EXPECT_EQ(Render(button).pixel(centre), qRgb(220, 0, 0)) << "unchanged";
    button.SetPngOptions(TPngOption::pngGrayscaleOnDisabled);
    const QRgb grey = Render(button).pixel(centre);
    EXPECT_TRUE(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey));
}

TEST(SpeedButtonEx, HoverTintsABorderlessLinkedEditAndLeaveRestoresIt)
{
    QWidget window;
    auto* edit = new TTntEdit(&window);
    edit->SetBorderStyle(TBorderStyle::bsNone);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, Qt::white);
    edit->setPalette(palette);
    auto* button = new TSpeedButtonEx(&window);
    button->SetLinkedEdit(edit);
    auto* bordered = new TTntEdit(&window);
    bordered->setPalette(palette);
    auto* other = new TSpeedButtonEx(&window);
    other->SetLinkedEdit(bordered);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(edit->palette().color(QPalette::Base), HoverTintColor());
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::white));

    QApplication::sendEvent(other, &enter);
    EXPECT_EQ(bordered->palette().color(QPalette::Base), QColor(Qt::white));

    // A linked edit that goes is forgotten.
    QApplication::sendEvent(button, &enter);
    // The edit goes while it is tinted, with a restore still pending; the leave event must not
    // touch the dead widget, and the link must read as null.
    delete edit;
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->LinkedEdit(), nullptr);
}
