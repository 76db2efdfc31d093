// The settings tests' private registry: every foundation test runs with $XDG_CONFIG_HOME in a
// temporary folder (registered once, in test_uSettings.cpp), and TFreshSettings starts each
// test with no product keys, an empty cache and no chosen translation table.
#pragma once

#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinRegistry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {

class TFreshSettings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TRegistry registry(HKEY_CURRENT_USER);
        registry.DeleteKey(QStringLiteral("Software\\Tervalon"));
        registry.DeleteKey(QStringLiteral("Software\\Marrowfen"));
        ClearSettingsCache();
        ResetTranslations();
    }
    void TearDown() override
    {
        SetSettingsCryptFactory(nullptr);
        SetLocaleFolder({});
        ClearSettingsCache();
        ResetTranslations();
    }
};

} // namespace lm::test
