// Where archive entries may land below a target folder, and the totals of one unpacking.
#include "platform/components/SafeJoin.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(SafeJoin, KeepsNamesInsideTheRoot)
{
    const struct
    {
        // Backslashes separate like slashes. A ".." part is refused even where the result would
        // stay inside, as in "a\..\x", while dots within a name are kept. Names that leave no part
        // at all are refused too.
        const char* name;
        const char* path; // nullptr: refused
    } cases[] = {
        {"default/profile.js", "/t/default/profile.js"},
        {"default\\profile.js", "/t/default/profile.js"},
        {"./a//b/./c", "/t/a/b/c"},
        {"folder/", "/t/folder"},
        {".hidden", "/t/.hidden"},
        {"a..b/c..", "/t/a..b/c.."},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"a\\..\\x", nullptr},
        {"..", nullptr},
        {"/abs", nullptr},
        {"\\abs", nullptr},
        {"C:x", nullptr},
        {"c:/windows", nullptr},
        {"a/b\nc", nullptr},
        {"a\x7f", nullptr},
        {"", nullptr},
        {"./", nullptr},
        {"//", nullptr},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so that a refusal has to clear the path and not merely leave it
        // alone.
        QString path = QStringLiteral("left over");
        const bool joined = SafeJoin(QStringLiteral("/t"), QString::fromUtf8(c.name), path);
        EXPECT_EQ(joined, c.path != nullptr) << c.name;
        EXPECT_EQ(path, c.path ? QString::fromUtf8(c.path) : QString()) << c.name;
    }
}

TEST(UnpackBudget, StopsAtEntriesBytesAndRatio)
{
    TUnpackLimits limits;
    limits.MaxEntries = 2;
    limits.MaxBytes = 1000;
    // Unpacked bytes allowed per packed byte, applied only once the total passes RatioFloor.
    limits.MaxRatio = 10;
    limits.RatioFloor = 100;
    TUnpackBudget entries(limits);
    EXPECT_TRUE(entries.AddEntry(1));
    EXPECT_TRUE(entries.AddEntry(1));
    EXPECT_FALSE(entries.AddEntry(1));

    TUnpackBudget ratio(limits);
    ASSERT_TRUE(ratio.AddEntry(10));
    EXPECT_TRUE(ratio.AddBytes(100)); // below the floor, whatever the ratio
    // 10 packed bytes at a ratio of 10 allow 100, so byte 101 is refused.
    EXPECT_FALSE(ratio.AddBytes(1));  // 101 bytes from 10 packed

    TUnpackBudget bytes(limits);
    // 500 packed bytes would allow 5000 by ratio, so here MaxBytes is what stops byte 1001.
    ASSERT_TRUE(bytes.AddEntry(500));
    EXPECT_TRUE(bytes.AddBytes(1000));
    EXPECT_FALSE(bytes.AddBytes(1));
}

} // namespace
} // namespace lm
