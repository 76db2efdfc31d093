// A helper sited by a host in protected mode does its writes through the broker, and one in
// any other host writes directly: a broker window of this test keeps the log of what reaches it.
#include "foundation/uBrokerConsts.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinMutex.h"
#include "platform/win/WinRegistry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace lm {
namespace {

const QString kKey = QStringLiteral("Software\\Tervalon\\Lockmere");

class ProtectedHost : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The broker's mutex and window in a runtime folder of this test alone.
        ASSERT_TRUE(runtime.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        TRegistry machine(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
        machine.WriteString("TervaLmAgent", "/nonexistent/TervaLmAgent");
        mutex = CreateMutex(QString::fromLatin1(kBrokerMutexName));
        broker = std::make_unique<TMessageWindow>(QString::fromLatin1(kBrokerWindowClass));
        broker->SetHandler([this](TMessage& message) {
            if (message.Msg != WM_COPYDATA || message.CopyData->cbData != DWORD(kBrokerMessageSize))
                return;
            TBrokerMessage request;
            std::memcpy(&request, message.CopyData->lpData, sizeof request);
            log.append(
                QStringLiteral("%1 %2").arg(request.Command).arg(ReadBrokerParamString(request.Params[1])));
            message.Result = 1;
        });
    }
    void TearDown() override
    {
        broker.reset();
        mutex.Close();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
    QString RunHost(const QStringList& args)
    {
        QProcess host;
        host.start(LM_IE_PROTECTED_PEER, args);
        EXPECT_TRUE(host.waitForStarted());
        // The broker window answers on this thread's loop while the host waits for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return host.state() == QProcess::NotRunning; }, 30000));
        return QString::fromUtf8(host.readAllStandardOutput()).trimmed();
    }
    static bool WrittenDirectly()
    {
        TRegistry user(HKEY_CURRENT_USER);
        return user.OpenKeyReadOnly(kKey) && user.ValueExists("ProtectedProbe");
    }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    TMutexHandle mutex;
    std::unique_ptr<TMessageWindow> broker;
    QStringList log;
};

TEST_F(ProtectedHost, HelperWritesGoThroughTheBrokerOnlyInProtectedMode)
{
    const struct
    {
        QStringList args;
        QStringList log;
        bool direct;
    } cases[] = {
        {{"-protected"}, {QStringLiteral("%1 ProtectedProbe").arg(bcWriteInteger)}, false},
        {{}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        log.clear();
        TRegistry user(HKEY_CURRENT_USER);
        if (user.OpenKey(kKey, true))
            user.DeleteValue("ProtectedProbe");
        EXPECT_EQ(RunHost(c.args), "written");
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(WrittenDirectly(), c.direct);
    }
}

} // namespace
} // namespace lm
