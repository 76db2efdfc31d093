// The login in the main window's detail pane: its URLs as links, the user name and password
// with copy, auto-type and reveal buttons, its own sections, notes, attachments, the saved
// web-form fields and the password history. A click on a web URL asks the browser extension
// to fill the login; a command URL runs with the user name and password handed over apart.
#pragma once

#include "foundation/uContact.h"
#include "ui/fDetailBase.h"
#include "ui/uSpeedButtonEx.h"

#include <QLocale>

#include <functional>

class QLabel;

namespace lm {

class TLabel;
class TLmLogin;
class TTntEdit;
class TTntMemo;
class TTntListView;
class TClipboardButton;

// The question before a login's command link runs: the program and its arguments, and
// whether the password goes along.
QString CmdLaunchQuestion(const TCmdLaunch& launch);
// Asks once a session for each distinct command; what the program installs with
// SetCmdConfirmation.
bool ConfirmCmdLaunch(QWidget* owner, const TCmdLaunch& launch);

class TFrmLoginDetail : public TFrmDetailBase
{
    Q_OBJECT
  public:
    // The delete button of an old password; its tag holds the entry's index in the high 16 bits.
    class TDeleteButton : public TSpeedButtonEx
    {
      public:
        explicit TDeleteButton(QWidget* parent);
        int Tag = 0;
    };

    explicit TFrmLoginDetail(QWidget* owner = nullptr);
    ~TFrmLoginDetail() override;

    static int ItemClass();
    static bool CanShow(TLmItem* item);
    void ClearControls() override;
    void ShowItem(TLmItem* item) override;
    void ForgetItem() override { m_login = nullptr; }

    // The URL hook of every link: adds the fill parameter to web URLs and hands a command URL
    // the login's user name and password, unless Ctrl is held. True when something opened.
    bool OpenLoginLink(const QString& url);
    // Asks, then deletes the old password at the history index and shows the login again.
    void DeleteOldPassword(int index);

    TLmLogin* Login() const { return m_login; }
    int ExtraURLHeight() const { return m_extraURLHeight; }
    int ExtraSectionHeight() const { return m_extraSectionHeight; }

    // Seams of the main window and of tests. The browser starter runs before a web URL opens;
    // the opener defaults to OpenURL, the Ctrl test to the keyboard, the question to a box.
    std::function<void()> OnStartBrowser;
    std::function<bool(const QString& url, const TCmdLinkValues& values)> LinkOpener;
    std::function<bool()> CtrlHeld;
    std::function<bool(const QString& question)> ConfirmDelete;
    // The history dates' locale.
    QLocale DateLocale;

    QLabel* lblLocationName = nullptr;
    TLabel* lblLocationValue = nullptr;
    TSpeedButtonEx* btnCopyLocation = nullptr;
    QLabel* lblUserName = nullptr;
    TTntEdit* edtUserName = nullptr;
    TClipboardButton* btnCopyUserName = nullptr;
    TSpeedButtonEx* btnAutoTypeUserName = nullptr;
    QLabel* lblPassword = nullptr;
    TTntEdit* edtPassword = nullptr;
    TClipboardButton* btnCopyPassword = nullptr;
    TSpeedButtonEx* btnAutoTypePassword = nullptr;
    TSpeedButtonEx* btnRevealPassword = nullptr;
    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblAttachments = nullptr;
    TTntListView* lvAttachments = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // `what` ("username" or "password", untranslated) names the value in the question.
    void AutoType(TTntEdit* edit, const QString& what);
    void Reveal(TSpeedButtonEx* button);
    void MoveDesignedBelow(int top, int change);
    TLabel* AddLink(const QString& url, int top);
    QLabel* AddCaption(const QString& text, int top, bool grey);
    int AddHeading(const QString& text, int y);
    TTntEdit* AddValueEdit(const QString& value, const QString& name, int top, bool password);
    void Anchor(QWidget* control, bool stretch);

    TLmLogin* m_login = nullptr;
    int m_extraURLHeight = 0;
    int m_extraSectionHeight = 0;
    // The width the anchored controls are placed for: a hidden frame's resize reaches them
    // only when it is shown, and controls added meanwhile take their gaps from this width.
    int m_anchoredWidth = -1;
};

} // namespace lm
