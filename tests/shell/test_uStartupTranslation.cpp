/*
 * Checks which texts of a widget tree the translator may change, and the exact wording of the
 * missing components box. The tree holds one widget for each rule: a plain label, a text browser
 * and a stacked widget.
 */
#include "platform/vcl/VclTranslate.h"
#include "shell/uStartup.h"
#include "shell/uStartupUi.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

namespace lm {
namespace {

TEST(StartupTranslation, WebPagesAndPageCaptionsKeepTheirTexts)
{
    // The exemptions have to be in place before TranslateComponents walks the tree.
    SetTranslationIgnores();
    QWidget root;
    root.setWindowTitle(QStringLiteral("Title"));
    auto* label = new QLabel(QStringLiteral("Label"), &root);
    auto* browser = new QTextBrowser(&root);
    browser->setToolTip(QStringLiteral("Page tip"));
    auto* pages = new QStackedWidget(&root);
    pages->setWindowTitle(QStringLiteral("Page name"));
    pages->setToolTip(QStringLiteral("Pages tip"));
    // The prefix marks whatever went through the translator: "Label" must come out as "T:Label",
    // and an exempt text stays bare.
    TranslateComponents(&root, [](const QString& text) { return QStringLiteral("T:") + text; });
    EXPECT_EQ(root.windowTitle(), QStringLiteral("T:Title"));
    EXPECT_EQ(label->text(), QStringLiteral("T:Label"));
    EXPECT_EQ(browser->toolTip(), QStringLiteral("Page tip"));
    // The stacked widget is exempt in part: its window title stays, its tool tip is translated.
    EXPECT_EQ(pages->windowTitle(), QStringLiteral("Page name"));
    EXPECT_EQ(pages->toolTip(), QStringLiteral("T:Pages tip"));
}

} // namespace
} // namespace lm

namespace lm {
namespace {

TEST(StartupTexts, MissingComponentsBoxNamesTheProductInEveryParagraph)
{
    EXPECT_EQ(MissingComponentsText(),
              QStringLiteral(
                  "Oops! An error has occurred.\r\n\r\nAn important component is missing from Lockmere."
                  "\r\n\r\nRe-installing Lockmere \"as administrator\" might correct this problem.\r\n\r\n"
                  "When you re-install Lockmere, please disable your anti-virus software. It might "
                  "accidentally block a \"false positive\"."));
}

} // namespace
} // namespace lm
