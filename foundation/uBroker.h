// The broker client: file and registry work that code inside the browser helper's protected
// mode may not do itself goes to the broker program; everywhere else, and whenever the broker
// cannot be reached, each operation is done directly in this program.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uBrokerConsts.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QImage;

namespace lm {

// Creation dispositions of a test open.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// How long one exchange may wait for the broker's answer.
constexpr UINT kBrokerTimeoutMs = 10000;

// One exchange at a time, from the main thread.
class TLmBroker
{
  public:
    static TLmBroker& Instance();

    // Sends the request and waits for the broker's answer; true when the broker took it.
    // The reply record the broker sent back meanwhile is then in Reply().
    bool Request(HWND window, const TBrokerMessage& request);
    const TBrokerMessage& Reply() const { return m_reply; }
    // The found file's name of a find reply, read while the reply was delivered, when the
    // broker may still hold the text.
    const QString& ReplyName() const { return m_replyName; }

  private:
    TBrokerMessage m_reply;
    QString m_replyName;
};

// True, with the broker's window, when this program uses the broker and found or started it.
// The decision is taken on the first call.
bool UseBroker(HWND& window);
HWND GetBrokerWindow();
// The running broker's window, starting the broker first when it runs nowhere and `start` is
// allowed; null when none appears within five seconds.
HWND FindBroker(bool start);
// The broker beside the module that holds this code.
QString GetBrokerProgramPath();
// Points the client at another broker program (tests); empty restores the one beside it.
void SetBrokerProgramPath(const QString& path);
// Asks the running broker, if any, to end.
void StopBroker();
// Forgets the decision, so that the next operation takes it again (when the protected-mode
// flag has been set).
void ResetBrokerDecision();

int BrokerFindFirst(const QString& pattern, int attr, TSearchRec& rec);
int BrokerFindNext(HWND window, TSearchRec& rec);
void BrokerFindClose(TSearchRec& rec);

// Values under the current user's hive; the key is made when missing. True when written (or,
// through the broker, delivered).
bool BrokerWriteInteger(const QString& key, const QString& name, qint32 value);
bool BrokerWriteString(const QString& key, const QString& name, const QString& value);
// The class library's date-time as an 8-byte binary value.
bool BrokerWriteDateTime(const QString& key, const QString& name, double value);
// Each name as a string value with empty data.
void BrokerWriteValueNames(const QString& key, const QStringList& names);
// True when the key existed and was deleted.
bool BrokerDeleteKey(const QString& key);

// The age of the file's last write; 0 for a missing file or a folder.
TFileAge BrokerFileAge(const QString& path);
// False for a missing file.
bool BrokerDeleteFile(const QString& path);
// Replaces the file's contents with `text` (see WriteFileReplacing) while holding the file's
// write lock, which other writers of ours respect; false when another writer keeps the lock
// or the file cannot be written. `written` gets the new file's stamp when it is known.
bool BrokerWriteTextFile(const QString& path, QByteArrayView text, TFileStamp* written = nullptr);
// BrokerWriteTextFile for a group of files (see WriteFilesReplacing): with one flush for all
// when this program writes them itself, each file renamed while its lock is held. `written`
// receives the stamps of the `replaced` files.
bool BrokerWriteTextFiles(const std::vector<TFileReplacement>& files, qsizetype& replaced,
                          std::vector<TFileStamp>& written);
// The image saved as PNG; false for a null image.
bool BrokerSavePng(const QImage* image, const QString& path);
// Copies over the target (CopyFileReplacing): false for a missing source or the same file.
bool BrokerCopyFile(const QString& source, const QString& target);
bool BrokerForceFolders(const QString& path);
// True when the file opens for reading and writing with the disposition and no other writer
// of ours holds its lock; the file is closed at once.
bool BrokerTestOpenFile(const QString& path, DWORD disposition);

// The broker's own side of a test open and of a text write, at a name in a folder held by handle:
// a link at the name is never followed (a test open fails on it, a write replaces it).
bool TestOpenFileAt(const TFileAt& at, DWORD disposition);
bool WriteTextFileAt(const TFileAt& at, QByteArrayView text, TFileStamp* written = nullptr);

} // namespace lm
