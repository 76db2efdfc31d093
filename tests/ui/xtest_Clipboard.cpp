// TLmClipboard on a real X clipboard, read by xclip as any other program would.
#include "ui/uClipboard.h"

#include <QEventLoop>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

using namespace lm;

namespace {

// The exit code stays at -1 until a process has delivered one.
struct TXclip
{
    int ExitCode = -1;
    QByteArray Out;
};

// The event loop keeps running meanwhile: it is this program that answers xclip's requests.
TXclip Xclip(const QStringList& arguments, const QByteArray& input = {})
{
    // The connection is made before the start, so the end of a very short run is not missed. That
    // signal is what ends the loop, so xclip has to be installed.
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("xclip"), arguments);
    // Null means no input at all. Otherwise the channel is closed after writing, since xclip reads
    // until the end of its input.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    loop.exec();
    return {process.exitCode(), process.readAllStandardOutput()};
}

// Without a target xclip asks for plain text. With "TARGETS" it lists the offered formats, one per
// line.
TXclip ReadClipboard(const char* target = nullptr)
{
    QStringList arguments = {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    if (target)
        arguments << QStringLiteral("-t") << QString::fromLatin1(target);
    return Xclip(arguments);
}

class X11Clipboard : public ::testing::Test
{
  protected:
    X11Clipboard() : m_clipboard(std::make_unique<TQtClipboardBackend>(), [this] { return m_now; }) {}

    // Moves the simulated clock in steps of a second, with a tick at each step up to and including
    // the limit. It ends one step further: after 89000 the clock stands at 90000, so a following
    // call with 90000 ticks exactly once.
    void TickUntil(qint64 until)
    {
        for (; m_now <= until; m_now += 1000)
            if (m_clipboard.TimerActive())
                m_clipboard.Tick();
    }

    // Declared before the clipboard, whose clock function reads it, so it exists first and is
    // destroyed last.
    qint64 m_now = 0;
    TLmClipboard m_clipboard;
};

} // namespace

TEST_F(X11Clipboard, OtherProgramsReadTheSecretWithItsHintUntilTheClear)
{
    const QString secret = QString::fromUtf8("s3cr\xC3\xABt-\xE2\x82\xAC");
    m_clipboard.SetText(secret);
    EXPECT_EQ(QString::fromUtf8(ReadClipboard().Out), secret);
    EXPECT_TRUE(ReadClipboard("TARGETS").Out.split('\n').contains(QByteArray(kPasswordManagerHintType)));
    EXPECT_EQ(ReadClipboard(kPasswordManagerHintType).Out, QByteArray("secret"));

    TickUntil(89000);
    EXPECT_EQ(QString::fromUtf8(ReadClipboard().Out), secret);
    // The text was set at time 0, so it survives the tick at 89 seconds and is cleared by the one
    // at 90.
    TickUntil(90000);
    EXPECT_FALSE(m_clipboard.OwnText());
    const TXclip after = ReadClipboard();
    EXPECT_TRUE(after.Out.isEmpty());
    // A failing xclip shows that the clipboard has no content to offer, rather than an empty text.
    EXPECT_NE(after.ExitCode, 0);
}

TEST_F(X11Clipboard, AnotherProgramsCopyIsLeftAlone)
{
    m_clipboard.SetText(u"s3cret");
    // xclip keeps the selection from the background until another program takes it.
    Xclip({QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
          "the user's own");
    // Goes beyond the 90 seconds, so a clear that ignored the change of owner would show here.
    TickUntil(95000);
    EXPECT_FALSE(m_clipboard.TimerActive());
    EXPECT_EQ(ReadClipboard().Out, QByteArray("the user's own"));
    // An explicit clear must respect the other program's text just as the timed one does.
    m_clipboard.ClearOwnText();
    EXPECT_EQ(ReadClipboard().Out, QByteArray("the user's own"));
}
