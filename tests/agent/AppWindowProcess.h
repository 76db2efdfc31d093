// The desktop program the shortcut's X tests and benchmark type into: tests/scripts/app_window.py,
// a Tk window of the class given, titled "<class> window", with a user-name and a password field
// whose texts it writes to the file given. Needs LM_PYTHON and LM_SCRIPTS_DIR.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace lm::test {

class TAppWindowProcess
{
  public:
    TAppWindowProcess() = default;
    ~TAppWindowProcess() { Stop(); }
    TAppWindowProcess(const TAppWindowProcess&) = delete;
    TAppWindowProcess& operator=(const TAppWindowProcess&) = delete;

    // True once the program runs; its window maps a moment later.
    bool Start(const QString& className, const QString& out)
    {
        m_process.start(QStringLiteral(LM_PYTHON), {QStringLiteral(LM_SCRIPTS_DIR "/app_window.py"),
                                                    className, className + QStringLiteral(" window"), out});
        return m_process.waitForStarted(5000);
    }
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(3000);
    }

  private:
    QProcess m_process;
};

} // namespace lm::test
