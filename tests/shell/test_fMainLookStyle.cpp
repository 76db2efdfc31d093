// The main window's look style reaches the toolkit that the forms and detail headers paint by.
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "tests/shell/MainTestVault.h"
#include "ui/fNoteDetail.h"
#include "ui/uGraphics.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(MainLookStyle, TheMainWindowsStyleIsTheOneTheDetailHeaderPaintsBy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Style.lmvault"));
    ASSERT_TRUE(test::MakeTestVault(folder, u"style password"));
    WriteSettingBool(siSounds, false);
    WriteSettingBool(siTrayIcon, false);
    WriteSettingBool(siGlobalUnlock, false);
    WriteSettingString(siLocation, folder);
    LookStyle = 0;
    TFrmLmMain main;
    EXPECT_EQ(TFrmLmMain::GetLookStyle(), 1);
    EXPECT_EQ(LookStyle, 1);

    // The header of a detail frame runs from the light grey at its top to a darker grey.
    TFrmNoteDetail frame(&main);
    frame.resize(400, frame.height());
    const QImage shot = frame.grab().toImage();
    EXPECT_EQ(shot.pixelColor(200, 0).rgb() & 0xFFFFFF, ToQColor(GetLightGreyLighter()).rgb() & 0xFFFFFF);
    EXPECT_LT(shot.pixelColor(200, 34).lightness(), shot.pixelColor(200, 0).lightness());

    main.SetLookStyle(2);
    EXPECT_EQ(LookStyle, 2);
    main.SetLookStyle(1);
}

} // namespace
} // namespace lm
