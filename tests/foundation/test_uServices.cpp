/*
 * Checks the lookup of an import field by designation and the replaceable service behind some free
 * functions, first with the answers of the null service, then with one installed and removed
 * again.
 */
#include "foundation/uIntegrationServices.h"
#include "foundation/uShellServices.h"

#include <gtest/gtest.h>

using namespace lm;

TEST(IntegrationServices, FindsTheFirstFieldOfADesignation)
{
    const TLmImportFields fields{{"user", "ann", 1}, {"pass", "x", 2}, {"login", "bob", 1}, {"note", "", 0}};
    struct Case
    {
        TLmImportFields fields;
        quint8 designation;
        int index;
    };
    // Designation 1 occurs twice and the lower index wins; the last row holds only the "pass"
    // field, so 1 is not found.
    const Case cases[] = {{fields, 1, 0}, {fields, 2, 1}, {fields, 0, 3}, {{}, 1, -1}, {{fields[1]}, 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(FindImportFieldByDesignation(c.fields, c.designation), c.index) << int(c.designation);
}

TEST(IntegrationServices, NullServiceStartsNothingAndAnswersAtOnce)
{
    int calls = 0;
    EXPECT_EQ(StartThumbDownload(
                  "https://example.com/", QStringLiteral("/tmp/icon.png"), [&] { ++calls; }, 0),
              nullptr);
    // The callback has run once by the time the call returns, though nothing was started.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(StartThumbDownload("https://example.com/", {}, nullptr, 0), nullptr);
    EXPECT_FALSE(IsAgentProcess());
    EXPECT_FALSE(IsDropboxVault(QStringLiteral("/home/u/Dropbox/Lockmere.tervakeychain")));
    EXPECT_EQ(ShellServices().KindImageIndex(1), -1);
    EXPECT_EQ(ShellServices().AuditImageIndex(u"Favorites"), -1);
}

TEST(IntegrationServices, InstalledServiceAnswersUntilRemoved)
{
    struct TAgent final : TNullIntegrationServices
    {
        bool IsAgentProcess() const override { return true; }
    };
    SetIntegrationServices(std::make_unique<TAgent>());
    EXPECT_TRUE(IsAgentProcess());
    // Null brings the default answers back, also for the tests that follow.
    SetIntegrationServices(nullptr);
    EXPECT_FALSE(IsAgentProcess());
}
