// Helpers of the native-messaging tests: a private runtime folder per test, framing, and a
// wait that keeps the main thread's queue running while the pipe threads hand over.
#pragma once

#include "platform/win/WinPipe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace lm::test {

class NMSession : public ::testing::Test
{
  protected:
    // Tests after this one in the same program find their runtime folder again, not this
    // test's, which is gone with it.
    ~NMSession() override
    {
        if (m_savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString run = m_dir.path() + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(run));
        ::chmod(QFile::encodeName(run).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    }
    QString Root() const { return m_dir.path(); }

  private:
    QByteArray m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir m_dir;
};

inline QByteArray Frame(QByteArrayView text)
{
    QByteArray out(4, '\0');
    qToLittleEndian(quint32(text.size()), out.data());
    return out + text.toByteArray();
}

inline QByteArray LengthOnly(quint32 length)
{
    QByteArray out(4, '\0');
    qToLittleEndian(length, out.data());
    return out;
}

// Runs the main thread's events until the condition holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace lm::test
