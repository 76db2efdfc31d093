// The export window's format texts and OK rule, and the import report's More Info list, driven
// by their controls' object names.
#include "integration/fExport.h"
#include "integration/fImportReport.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

// Opens the export and import report dialogs without an owner, works their controls and compares
// texts, enabled states and heights before and after each step. Find records a failure for a
// missing control but still returns null, so the tests assert the pointers together before using
// them. The steps within a test build on each other, so their order matters.
template <typename T> T* Find(QWidget& form, const char* name)
{
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

TEST(FrmExport, TextsFollowTheFormatAndTheRuleEnablesOk)
{
    QList<std::pair<int, bool>> asked;
    // Refuses only selected logins in formats 0 and 1: (0, true) gives false, while (0, false) and
    // (2, true) give true.
    TFrmExport form(nullptr, [&](int format, bool selected) {
        asked << std::pair{format, selected};
        return format == 2 || !selected;
    });
    auto* format = Find<QComboBox>(form, "cboFormat");
    auto* all = Find<QRadioButton>(form, "rbAll");
    auto* selected = Find<QRadioButton>(form, "rbSelected");
    auto* ok = Find<QPushButton>(form, "btnOK");
    ASSERT_TRUE(format && all && selected && ok);
    EXPECT_EQ(form.windowTitle(), u"Export");
    ASSERT_EQ(format->count(), 3);
    EXPECT_EQ(format->itemText(0), u"Comma-Delimited Text (CSV)");
    EXPECT_EQ(format->itemText(1), u"Tab-Delimited Text");
    EXPECT_EQ(format->itemText(2), u"Lockmere Interchange File (LMIF)");
    EXPECT_EQ(format->currentIndex(), 0);
    EXPECT_TRUE(all->isChecked());
    EXPECT_EQ(all->text(), u"All Logins");
    EXPECT_EQ(selected->text(), u"Selected Logins");
    EXPECT_TRUE(ok->isEnabled());

    form.show();
    selected->click();
    EXPECT_TRUE(form.SelectedOnly());
    EXPECT_FALSE(ok->isEnabled());
    // The radio button stays on selected, so the rule is asked with (2, true) and OK comes back on
    // through the format change alone.
    format->setCurrentIndex(2);
    EXPECT_EQ(all->text(), u"All Items");
    EXPECT_EQ(selected->text(), u"Selected Items");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(asked.last(), (std::pair{2, true}));
    EXPECT_EQ(form.FormatIndex(), 2);

    // Without a rule nothing can refuse, so OK has to start enabled.
    TFrmExport free;
    EXPECT_TRUE(free.btnOK->isEnabled());
}

TEST(FrmImportReport, MoreInfoExpandsTheList)
{
    TFrmImportReport form;
    form.SetReport(4, {"My Note", "Visa"});
    // A child of a hidden window never counts as visible, so without this the collapsed check
    // would pass whatever the list's state.
    form.show();
    auto* caption = Find<QLabel>(form, "lblCaption");
    auto* more = Find<QPushButton>(form, "btnMoreInfo");
    auto* list = Find<QListWidget>(form, "lbMoreInfo");
    ASSERT_TRUE(caption && more && list && Find<QPushButton>(form, "btnOK"));
    EXPECT_EQ(caption->text(),
              u"You have imported 4 new login(s). Some items could not get imported. Please click "
              u"More Info.");
    EXPECT_EQ(list->count(), 2);
    EXPECT_FALSE(list->isVisible());
    const int collapsed = form.height();
    // Equal limits mean that the collapsed window cannot be resized in height.
    EXPECT_EQ(form.minimumHeight(), form.maximumHeight());

    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(form.Expanded());
    EXPECT_TRUE(list->isVisible());
    EXPECT_GT(form.height(), collapsed);
    EXPECT_GE(form.height(), list->geometry().bottom());
    // Expanded, the collapsed height becomes the lower limit and the window can be resized above
    // it.
    EXPECT_EQ(form.minimumHeight(), collapsed);
    EXPECT_LT(form.minimumHeight(), form.maximumHeight());

    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_FALSE(form.Expanded());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(form.height(), collapsed);
}

} // namespace
} // namespace lm::test
