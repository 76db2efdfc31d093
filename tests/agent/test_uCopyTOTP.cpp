// The one-time-password copy: the earlier clipboard text comes back after 30 seconds, and never
// over a copy of the user's own.
#include "agent/app/uCopyTOTP.h"

#include "foundation/uSettings.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lm {
namespace {

// Drives the copier against an in-memory clipboard, with calls to Tick standing in for the passing
// seconds, so thirty seconds take no real time. The fixture keeps a raw pointer to the clipboard
// and collects balloon texts in a list. The tests then act as both the copier's caller and the
// user changing the clipboard between ticks.
struct TFakeClipboard final : ITotpClipboard
{
    QString text;
    bool fail = false;
    QString Text() override
    {
        if (fail)
            throw std::runtime_error("clipboard");
        return text;
    }
    void SetSecretText(const QString& t) override { text = t; }
    void SetText(const QString& t) override { text = t; }
};

class CopyTOTP : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Written before each test because one test turns it off, and balloons depend on it.
        WriteSettingBool(siTrayIcon, true);
        auto clipboard = std::make_unique<TFakeClipboard>();
        // Taken before the move hands ownership to the copier, so the pointer is good only while
        // m_copy lives.
        m_clipboard = clipboard.get();
        m_clipboard->text = "earlier";
        m_copy =
            std::make_unique<TCopyTOTP>(std::move(clipboard), [this](const QString& t) { m_balloons << t; });
    }
    void Seconds(int count)
    {
        for (int i = 0; i < count; ++i)
            m_copy->Tick();
    }

    TFakeClipboard* m_clipboard = nullptr;
    std::unique_ptr<TCopyTOTP> m_copy;
    QStringList m_balloons;
};

TEST_F(CopyTOTP, RestoresTheEarlierTextAfterThirtySeconds)
{
    m_copy->Copy("123456");
    EXPECT_EQ(m_clipboard->text, "123456");
    Seconds(29);
    EXPECT_EQ(m_clipboard->text, "123456");
    Seconds(1);
    EXPECT_EQ(m_clipboard->text, "earlier");
    EXPECT_FALSE(m_copy->Counting());
    EXPECT_EQ(m_balloons,
              QStringList({"One-Time Password copied to the clipboard", "Prior clipboard restored"}));
}

TEST_F(CopyTOTP, KeepsTheUsersLaterCopy)
{
    m_copy->Copy("123456");
    Seconds(10);
    m_clipboard->text = "mine";
    // Ticks 11 to 30 complete the period, but the clipboard no longer holds 123456, so nothing is
    // restored and only the copy balloon appears.
    Seconds(20);
    EXPECT_EQ(m_clipboard->text, "mine");
    EXPECT_EQ(m_balloons.size(), 1);
}

TEST_F(CopyTOTP, TwoFillsGiveTheOriginalTextBack)
{
    m_copy->Copy("111111");
    Seconds(10);
    m_copy->Copy("222222");
    // The second copy restarts the count: 39 ticks after the first one its code is still there.
    // The text given back is "earlier", not 111111.
    Seconds(29);
    EXPECT_EQ(m_clipboard->text, "222222");
    Seconds(1);
    EXPECT_EQ(m_clipboard->text, "earlier");
}

TEST_F(CopyTOTP, NoBalloonsWithTheTrayIconOff)
{
    WriteSettingBool(siTrayIcon, false);
    m_copy->Copy("123456");
    Seconds(30);
    EXPECT_EQ(m_clipboard->text, "earlier");
    EXPECT_TRUE(m_balloons.isEmpty());
}

TEST_F(CopyTOTP, AFailingRestoreIsSwallowed)
{
    m_copy->Copy("123456");
    // Set only after Copy, so the failure hits reads made while counting down.
    m_clipboard->fail = true;
    EXPECT_NO_THROW(Seconds(30));
    EXPECT_FALSE(m_copy->Counting());
}

} // namespace
} // namespace lm
