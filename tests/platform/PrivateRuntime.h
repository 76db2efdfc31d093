// A runtime folder of the test's own: the message windows, atoms and mappings a test makes live
// there, so that tests running beside it (and a user's own agent) never meet them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace lm::test {

class TPrivateRuntime
{
  public:
    TPrivateRuntime() : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~TPrivateRuntime()
    {
        if (m_saved.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_saved);
    }
    TPrivateRuntime(const TPrivateRuntime&) = delete;
    TPrivateRuntime& operator=(const TPrivateRuntime&) = delete;
    QString Path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

} // namespace lm::test
