// The broker's file commands. Each path is judged against the folders the broker may touch and
// then reached by handle below one of them, so that no link planted on the way, nor one at the
// name itself, turns the work onto another file.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace lm {

struct TFileAt;

class TBrokerFiles
{
  public:
    // `folders` as BrokerAllowedFolders gives them.
    explicit TBrokerFiles(QStringList folders);

    bool IsAllowed(const QString& path) const;
    // A link at the name is deleted itself, never its target.
    bool DeleteFile(const QString& path) const;
    // The whole file replaced; a link at the name is replaced, never followed.
    bool WriteText(const QString& path, QByteArrayView text) const;
    bool WriteBytes(const QString& path, QByteArrayView bytes) const;
    // The source read without following a link at its name; the target's missing folders made.
    bool CopyFile(const QString& source, const QString& target) const;
    bool MakeFolders(const QString& path) const;
    // A test never empties a file that is there: CREATE_ALWAYS and TRUNCATE_EXISTING then fail,
    // and CREATE_ALWAYS tests only for a new one. Any link at the name fails the test.
    bool TestOpen(const QString& path, DWORD disposition) const;

  private:
    bool Reach(const QString& path, bool makeFolders, TFileAt& at) const;

    QStringList m_folders;
};

} // namespace lm
