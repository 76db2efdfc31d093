// The main window's message table: what other programs of the user (a second instance, the
// agent) and the window itself post or send to TFrmLmMain, the pending argument with its
// imports of shared items, the help request, and the unlock hand-over to the agent.
#pragma once

#include "foundation/uAgentServices.h"
#include "foundation/uSecureString.h"
#include "platform/win/WinMessages.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

class TFormMessages;
class TKeychain;

inline constexpr UINT WM_LM_UPDATECHECK = 0x8001;
inline constexpr UINT WM_LM_SCHEDULEDBACKUP = 0x8002;
inline constexpr UINT WM_LM_FOCUSCONTROL = 0x8017;
inline constexpr UINT WM_LM_AGENTACTIVITY = 0x801E;
inline constexpr UINT WM_LM_ICONSUMMARY = 0x8021;
inline constexpr UINT WM_LM_REPAINTCATEGORIES = 0x8022;
// Posted to the agent when the preferences changed its part.
inline constexpr UINT WM_LM_AGENT_TRAY = 0x8018;
inline constexpr UINT WM_LM_AGENT_AUTOLOCK = 0x8010;
inline constexpr UINT WM_LM_AGENT_CLIPBOARD = 0x8023;
inline constexpr UINT WM_LM_AGENT_BACKUP = 0x8015;
inline constexpr UINT WM_LM_AGENT_LOGINS = 0x8024;

inline constexpr char AgentProgramName[] = "TervaLmAgent";
inline constexpr char HelpContactPage[] = "https://lockmere.example/contact/";

// The controls WM_LM_FOCUSCONTROL names (a Qt widget has no window handle of its own).
inline constexpr WPARAM fcItemList = 1;
inline constexpr WPARAM fcSearchBox = 2;

// The largest item text a share link may inflate to.
inline constexpr qsizetype kShareLinkInflateLimit = 16 * 1024 * 1024;

// What the handlers do to the window, its dialogs and the folder watch.
class ILmMainMessageSide
{
  public:
    virtual ~ILmMainMessageSide() = default;
    virtual void ShowFromMessage() = 0;
    virtual void RunUpdateCheck() = 0;
    virtual bool IsFolderWatchWanted() = 0;
    virtual void PauseFolderWatch() = 0;
    virtual void SetFolderWatchActive(bool active) = 0;
    // Unlocked, no dialog open: the category of the written item (or the current one) again.
    virtual void RefreshAfterWrite(const QByteArray& uuid) = 0;
    virtual void FocusControl(WPARAM control) = 0;
    virtual void ShowIconSummary() = 0;
    virtual void RepaintCategories() = 0;
    // All selected, refreshed and shown with the item selected and focused.
    virtual void ShowItemInAll(const QByteArray& uuid) = 0;
    // All selected and the search text set.
    virtual void SearchInAll(const QString& text) = 0;
    virtual void OpenUrl(const QString& url) = 0;
    virtual void Warn(const QString& text) = 0;
    virtual bool Confirm(const QString& text) = 0;
    virtual void ShowError(const QString& text) = 0;
};

// Facts about a program, for the hand-over's check.
struct TProgramFacts
{
    DWORD Uid = 0;
    QString Path;   // canonical
    QString Signer; // empty when unsigned or untrusted
    bool OthersCanWrite = true;
};

// The facts of the program that runs a process; an empty path when it cannot be read.
TProgramFacts ReadProcessFacts(DWORD pid);
// The facts of a program file, with the uid given.
TProgramFacts ReadFileFacts(const QString& path, DWORD uid);
// The master password goes only to the agent of our own build: same uid, and signed by our
// signer, or, when we carry no signer, the agent file beside our own program that nobody else
// can change.
bool IsOwnAgent(const TProgramFacts& peer, const TProgramFacts& self, QStringView agentName);

// RFC 1952 data inflated into `out`, at most `limit` bytes; false for damaged data, data that
// is no gzip, and data that would grow past the limit (`out` is then wiped and empty).
bool GunzipLimited(QByteArrayView data, qsizetype limit, QByteArray& out);
// An item kind that has an item class: 1 to 8 and 10 to 26.
bool IsImportableKind(int kind);
// The live items of a vault folder, conflict copies and files of other items skipped.
int CountStandaloneVaultItems(const QString& path);
// The computer's name and the system's name and version.
QString ComputerName();
QString OperatingSystemName();
// "?d=" and the base64url text of the help-request JSON for the vault and the reference.
QString BuildHelpRequestQuery(TKeychain& vault, const QString& reference);

class TLmMainMessages
{
  public:
    TLmMainMessages(TKeychain& vault, ILmMainMessageSide& side);

    // Puts every handler of the table on the window; the window's handle is used to post to
    // itself.
    void Install(TFormMessages& window);
    HWND Handle() const { return m_self; }

    // The argument that waits for the next unlock; processed at once when it can be.
    void OpenSharedText(const QString& text);
    const QString& PendingArgument() const { return m_pending; }
    void ProcessPendingArgument();
    // WM_LM_ARGUMENT's answer for a text: 1 when a vault was opened.
    LRESULT TakeArgument(const ISecureStringW& argument);

    // Adds the item of a share link or item JSON text; the new identifier, empty when nothing
    // was added.
    QByteArray ImportShareLink(const QString& text);
    QByteArray ImportItemJSON(QByteArrayView text);

    // From the vault's lock-change event: tells the agent of a lock, or hands it the sealed
    // password of an unlock.
    void LockChanged(const ISecureStringW& password, quint8 flags);
    // Stores the vault as the location, where it is not already.
    void KeepAsLocation(const QString& path);
    // Applies the preferences' change mask: 2 tray, 4 auto-lock, 8 clipboard, 1 vault, 16 backup.
    void ApplyPreferenceChanges(int mask);

    // What the hand-over compares the agent's program with; our own program by default.
    void SetOwnProgram(const QString& path) { m_ownProgram = path; }

  private:
    void Refresh(LPARAM lParam);
    void AgentLock(const TMessage& message);
    void ScheduledBackup();
    void ImportLines(const QString& text);
    void PostToAgent(UINT msg);

    TKeychain& m_vault;
    ILmMainMessageSide& m_side;
    HWND m_self{};
    QString m_pending;
    QString m_ownProgram;
};

} // namespace lm
