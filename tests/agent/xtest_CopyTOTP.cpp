// The one-time-password copy on a real X clipboard, over the program's clipboard: xclip holds the
// user's earlier text and makes the user's own later copy, as any other program would. The
// seconds are counted by hand.
#include "agent/app/uAgentClipboard.h"
#include "foundation/uSettings.h"
#include "tests/support/TestSupport.h"
#include "ui/uClipboard.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The event loop runs meanwhile: it is this program that answers xclip's requests.
QByteArray Xclip(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("xclip"), QStringList{"-selection", "clipboard"} + arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    loop.exec();
    return process.readAllStandardOutput();
}

QByteArray Read(const char* target = nullptr)
{
    return target ? Xclip({"-o", "-t", target}) : Xclip({"-o"});
}

// xclip stays behind, serving the text until another program takes the clipboard. A program
// sets the clipboard with the X time of the last event it saw, and the server refuses a time
// older than the current owner's; on a desktop the window manager's changes to the root
// window's properties keep that time fresh, and here xprop plays the window manager.
void CopyByXclip(const QByteArray& text)
{
    Xclip({"-i"}, text);
    test::Execute("xprop", {"-root", "-f", "_LM_TEST_TIME", "8s", "-set", "_LM_TEST_TIME", "now"});
    // The change reaches this program as an event.
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

class X11CopyTOTP : public ::testing::Test
{
  protected:
    X11CopyTOTP() : m_clipboard(std::make_unique<TQtClipboardBackend>(), [] { return qint64(0); }) {}
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("xprop").isEmpty())
            GTEST_SKIP() << "xprop is missing";
        WriteSettingBool(siTrayIcon, true);
        m_copy = std::make_unique<TCopyTOTP>(std::make_unique<TLmTotpClipboard>(m_clipboard),
                                             [this](const QString& text) { m_balloons << text; });
        CopyByXclip("earlier text");
    }
    void Seconds(int count)
    {
        for (int i = 0; i < count; ++i)
            m_copy->Tick();
    }

    TLmClipboard m_clipboard;
    std::unique_ptr<TCopyTOTP> m_copy;
    QStringList m_balloons;
};

TEST_F(X11CopyTOTP, TheEarlierTextComesBackAfterThirtySeconds)
{
    m_copy->Copy("123456");
    EXPECT_EQ(Read(), "123456");
    // Clipboard managers are asked to keep no history of the code.
    EXPECT_EQ(Read(kPasswordManagerHintType), kPasswordManagerHintSecret);
    Seconds(29);
    EXPECT_EQ(m_clipboard.GetText(), "123456");
    Seconds(1);
    EXPECT_EQ(Read(), "earlier text");
    EXPECT_EQ(m_balloons,
              QStringList({"One-Time Password copied to the clipboard", "Prior clipboard restored"}));
}

TEST_F(X11CopyTOTP, TheUsersCopyAtTenSecondsIsKept)
{
    m_copy->Copy("123456");
    Seconds(10);
    CopyByXclip("copied meanwhile");
    Seconds(20);
    EXPECT_FALSE(m_copy->Counting());
    EXPECT_EQ(Read(), "copied meanwhile");
    EXPECT_EQ(m_balloons, QStringList({"One-Time Password copied to the clipboard"}));
}

TEST_F(X11CopyTOTP, TwoFillsGiveTheOriginalTextBack)
{
    m_copy->Copy("111111");
    Seconds(10);
    m_copy->Copy("222222");
    EXPECT_EQ(Read(), "222222");
    Seconds(29);
    EXPECT_EQ(m_clipboard.GetText(), "222222");
    Seconds(1);
    EXPECT_EQ(Read(), "earlier text");
}

TEST_F(X11CopyTOTP, NoBalloonsWithTheTrayIconOff)
{
    WriteSettingBool(siTrayIcon, false);
    m_copy->Copy("123456");
    EXPECT_EQ(Read(), "123456");
    Seconds(30);
    EXPECT_EQ(Read(), "earlier text");
    EXPECT_TRUE(m_balloons.isEmpty());
}

} // namespace
} // namespace lm
