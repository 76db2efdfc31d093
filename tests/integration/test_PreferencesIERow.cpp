// The Preferences window's Internet Explorer row over the program's own services: the stand-in
// browser found through its App Paths entry, the helper registered through the regsvr32
// stand-in when the box is ticked and OK is pressed, and removed again when it is cleared.
#include "integration/uIEHelper.h"
#include "integration/uIntegration.h"
#include "shell/fPreferences.h"
#include "tests/integration/BrowserTestSupport.h"
#include "vault/uKeychain.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QTest>

namespace lm::test {
namespace {

class PreferencesIERowTest : public TFakeHome
{
  protected:
    void SetUp() override
    {
        TFakeHome::SetUp();
        Env.RegSvr32Program = LM_REGSVR32;
        Env.ProgramFolder = QFileInfo(LM_TEST_IEHELPER).path() + "/../";
        Apply();
        SetShellIntegration(std::make_unique<TLmIntegration>(TProgramRole::MainProgram));
    }
    void TearDown() override
    {
        SetShellIntegration(nullptr);
        TFakeHome::TearDown();
    }
    static void InstallBrowser(const QString& program, const QString& version)
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(
            registry.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe", true));
        registry.WriteString({}, program);
        TRegistry ie(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(ie.OpenKey("Software\\Microsoft\\Internet Explorer", true));
        ie.WriteString("svcVersion", version);
    }
    // The window as the main window's command opens it; the box ticked or cleared, then OK.
    int SetBoxAndSave(bool on, QString* caption = nullptr)
    {
        TFrmPreferences window(nullptr, m_vault);
        window.LoadSettings();
        window.SelectPage(3);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* box = window.findChild<QCheckBox*>("chkIE");
        EXPECT_NE(box, nullptr);
        if (!box)
            return -1;
        if (caption)
            *caption = box->text();
        EXPECT_TRUE(box->isEnabled());
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        return window.SaveSettings();
    }

    TKeychain m_vault;
};

TEST_F(PreferencesIERowTest, TickingRegistersAndClearingRemovesTheHelper)
{
    InstallBrowser(MakeProgram(Root() + "/ie/iexplore"), "11.0.9600.19003");
    ASSERT_FALSE(IsIEHelperRegistered());
    QString caption;
    EXPECT_EQ(SetBoxAndSave(true, &caption) & 0x20, 0x20);
    EXPECT_EQ(caption, "Microsoft Internet Explorer 11.0.9600.19003");
    EXPECT_TRUE(IsIEHelperRegistered()) << "OK did not register the helper";
    // Unchanged: nothing is run and the bit stays off.
    EXPECT_EQ(SetBoxAndSave(true) & 0x20, 0);
    EXPECT_TRUE(IsIEHelperRegistered());
    EXPECT_EQ(SetBoxAndSave(false) & 0x20, 0x20);
    EXPECT_FALSE(IsIEHelperRegistered());
}

TEST_F(PreferencesIERowTest, WithoutASupportedBrowserTheBoxIsOffAndNamesTheVersion)
{
    InstallBrowser(MakeProgram(Root() + "/ie/iexplore"), "6.0.2900");
    TFrmPreferences window(nullptr, m_vault);
    window.LoadSettings();
    auto* box = window.findChild<QCheckBox*>("chkIE");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->text(), "Microsoft Internet Explorer 7 (or newer)");
    EXPECT_EQ(window.SaveSettings() & 0x20, 0);
    EXPECT_FALSE(IsIEHelperRegistered());
}

} // namespace
} // namespace lm::test
