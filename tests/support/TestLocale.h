// A translation table of a test's own, in a folder of its own, for as long as the object lives;
// the interface language is English again afterwards.
#pragma once

#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

namespace lm::test {

class TTestLocale
{
  public:
    // The table of `language` ("de") holds the lines of `table`.
    TTestLocale(const char* language, QByteArrayView table)
    {
        EXPECT_TRUE(m_folder.isValid());
        WriteAll(m_folder.filePath(QLatin1String(language) + QStringLiteral("/default.strings")), table);
        SetLocaleFolder(m_folder.path() + QLatin1Char('/'));
    }
    ~TTestLocale()
    {
        Use(u"en");
        SetLocaleFolder({});
        ResetTranslations();
    }
    TTestLocale(const TTestLocale&) = delete;
    TTestLocale& operator=(const TTestLocale&) = delete;

    static void Use(const char16_t* language)
    {
        WriteSettingString(siLanguage, language);
        ResetTranslations();
    }

  private:
    QTemporaryDir m_folder;
};

} // namespace lm::test
