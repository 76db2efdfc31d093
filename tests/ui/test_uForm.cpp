/*
 * Checks the base form through a small sample form: translation and label fitting, the painted
 * bottom band, the texts for screen readers, and centring on another window. The fixture writes a
 * German string table to a temporary folder and points the locale code at it. Language, locale
 * folder and loaded translations are shared by the whole process, so a test chooses its language
 * before it builds a form, and the fixture resets all three afterwards.
 */
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "tests/support/TestSupport.h"
#include "ui/uForm.h"
#include "ui/uGraphics.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// A designed form: one right-aligned label of fixed size, one left-aligned, one button.
class TFrmSample : public TLmForm
{
  public:
    TFrmSample()
    {
        setObjectName(QStringLiteral("FrmSample"));
        setWindowTitle(QStringLiteral("Sample window"));
        setFixedSize(300, 200);
        lblRight = Label("lblRight", Qt::AlignRight, QStringLiteral("Master password:"));
        lblLeft = Label("lblLeft", Qt::AlignLeft, QStringLiteral("Master password:"));
        btnOK = new QPushButton(QStringLiteral("OK"), this);
        btnOK->setObjectName(QStringLiteral("btnOK"));
        // Comes last because the children and their texts must exist by then: the form is expected
        // to be translated and fitted as soon as its constructor returns.
        FormCreated();
    }
    QLabel* Label(const char* name, Qt::Alignment alignment, const QString& text)
    {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(alignment | Qt::AlignVCenter);
        // Without auto size the label keeps its 120 pixels, so a longer translation has to be cut
        // instead of widening it.
        SetLabelAutoSize(label, false);
        label->setGeometry(8, 8, 120, 20);
        return label;
    }
    QLabel* lblRight;
    QLabel* lblLeft;
    QPushButton* btnOK;
};

class BaseForm : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // If the folder could not be made, this assertion fails and the test body is not run.
        ASSERT_TRUE(m_locale.isValid());
        // The English text itself is the key, so the captions in the sample form must match these
        // entries letter for letter, colon included.
        test::WriteAll(m_locale.filePath(QStringLiteral("de/default.strings")),
                       "\"Master password:\" = \"Hauptkennwort des neuen Tresors:\";\n"
                       "\"Sample window\" = \"Beispielfenster\";\n\"OK\" = \"Gut\";\n");
        SetLocaleFolder(m_locale.path() + QLatin1Char('/'));
    }
    void TearDown() override
    {
        // The folder is deleted with the fixture, after this runs, so the locale code must let go
        // of it first. The reset comes last, so that the next lookup starts from the restored
        // language and folder.
        WriteSettingString(siLanguage, u"en");
        SetLocaleFolder({});
        ResetTranslations();
    }
    // Writing the setting alone would leave translations loaded for the previous language in use,
    // so they are dropped as well.
    static void UseLanguage(const char16_t* language)
    {
        WriteSettingString(siLanguage, language);
        ResetTranslations();
    }

    QTemporaryDir m_locale;
};

} // namespace

TEST_F(BaseForm, TranslatesAndFitsUnlessEnglish)
{
    struct Case
    {
        const char16_t* language;
        // "en_US" has to count as English, and "de_DE" has to find the table stored under "de".
        bool translated;
    } cases[] = {{u"en", false}, {u"en_US", false}, {u"de_DE", true}};
    for (const Case& c : cases) {
        UseLanguage(c.language);
        TFrmSample form;
        const QString language = QString::fromUtf16(c.language);
        if (!c.translated) {
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Sample window")) << language.toStdString();
            EXPECT_EQ(form.lblRight->text(), QStringLiteral("Master password:")) << language.toStdString();
            // Nothing was cut, so there is no hint either.
            EXPECT_EQ(form.lblRight->toolTip(), QString()) << language.toStdString();
            continue;
        }
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Beispielfenster"));
        EXPECT_EQ(form.btnOK->text(), QStringLiteral("Gut"));
        // The right-aligned label is cut to two dots and a colon, the full text in its hint.
        EXPECT_TRUE(form.lblRight->text().endsWith(QStringLiteral("..:")))
            << form.lblRight->text().toStdString();
        // chopped(3) takes off the "..:" ending; what is left must be an unbroken beginning of the
        // full translation.
        EXPECT_TRUE(
            QStringLiteral("Hauptkennwort des neuen Tresors:").startsWith(form.lblRight->text().chopped(3)));
        EXPECT_LE(form.lblRight->fontMetrics().horizontalAdvance(form.lblRight->text()),
                  form.lblRight->width());
        // The hint carries the whole text but without the label's closing colon.
        EXPECT_EQ(form.lblRight->toolTip(), QStringLiteral("Hauptkennwort des neuen Tresors"));
        // The left-aligned one is translated but keeps its whole text.
        EXPECT_EQ(form.lblLeft->text(), QStringLiteral("Hauptkennwort des neuen Tresors:"));
    }
}

TEST_F(BaseForm, GradientStopsAboveTheBand)
{
    LookStyle = 0;
    TFrmSample form;
    form.SetBottomBand(true);
    form.resize(300, 200);
    // grab paints the form into an image without showing it. The samples are taken at x 290, to
    // the right of the labels, which end before x 128.
    const QImage image = form.grab().toImage();
    const int band = TLmForm::BottomBandHeight();
    ASSERT_EQ(band, 40); // the offscreen screen is at 96 DPI
    // The band runs from the lighter to the darker dark grey; the gradient ends just above it.
    const QColor bandTop = image.pixelColor(290, 200 - band);
    const QColor bandBottom = image.pixelColor(290, 199);
    const QColor aboveBand = image.pixelColor(290, 200 - band - 1);
    EXPECT_NEAR(bandTop.red(), RedOf(GetDarkGreyLighter()), 3);
    EXPECT_NEAR(bandBottom.blue(), BlueOf(GetDarkGreyDarker()), 3);
    EXPECT_NEAR(aboveBand.red(), RedOf(ColorToRGB(GetButtonFaceDarker())), 3);
    EXPECT_NEAR(image.pixelColor(290, 0).red(), RedOf(ColorToRGB(GetButtonFaceLighter())), 3);
}

TEST_F(BaseForm, ReaderTextOnlyWhileAReaderRuns)
{
    TFrmSample form;
    form.AddReaderText(QStringLiteral("Warning"));
    form.AddReaderText(QStringLiteral("Export done."));
    // The texts are joined into sentences: "Warning" gets the full stop it lacks, while "Export
    // done." keeps its single one.
    EXPECT_EQ(form.ReaderText(), QStringLiteral("Warning. Export done."));
    // The text is collected regardless, but it becomes the accessible name only once accessibility
    // is active.
    EXPECT_EQ(form.accessibleName(), QString());
    QAccessible::setActive(true);
    form.show();
    EXPECT_EQ(form.accessibleName(), QStringLiteral("Warning. Export done."));
    EXPECT_EQ(form.accessibleDescription(), QStringLiteral("Warning. Export done."));
    // Switching accessibility off must clear the name at once, with no further show, and it also
    // resets this process-wide state for later tests.
    QAccessible::setActive(false);
    EXPECT_EQ(form.accessibleName(), QString());
}

TEST_F(BaseForm, CentresOnTheOwnerWindow)
{
    TFrmSample owner;
    // The odd size pins down the rounding: 601 / 2 is 300 and 401 / 2 is 200. With no window
    // frame, the form, 300 by 200 itself, lands at -50 + 300 - 150 = 100 and 30 + 200 - 100 = 130.
    owner.setFixedSize(601, 401);
    owner.move(-50, 30);
    owner.show();
    TFrmSample form;
    form.CenterOnWindow(&owner);
    const QRect frame = owner.frameGeometry();
    EXPECT_EQ(form.pos(),
              QPoint(frame.left() + frame.width() / 2 - 150, frame.top() + frame.height() / 2 - 100));
    owner.hide(); // a hidden owner gives its monitor
    form.CenterOnWindow(&owner);
    // The full screen geometry is used, not the available part, so a taskbar does not shift the
    // centre.
    const QRect screen = owner.screen()->geometry();
    EXPECT_EQ(form.pos(),
              QPoint(screen.left() + screen.width() / 2 - 150, screen.top() + screen.height() / 2 - 100));
}
