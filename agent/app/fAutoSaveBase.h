// The base of the save-login windows: the submitted form's contents, the site and its
// equivalent domains, placement over the browser, "Not Now" and "Never for this Site", and
// the modal sections that pause the extension server while a box is up or the vault is written.
#pragma once

#include "agent/app/uAgentLookups.h"
#include "agent/app/uAutoSaveWrites.h"
#include "ui/uForm.h"

#include <QMessageBox>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lm {

class TForeignOwner;
class TKeychain;

// What the save windows reach outside themselves; each unset hook is skipped.
struct TAutoSaveServices
{
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<void()> suspendAutoLock;
    std::function<void()> resumeAutoLock;
    TSaveNotices notices;
    // The browser's window on the screen; empty when unknown.
    QRect browserRect;
    std::function<void(quintptr window)> forceForeground;
    // A message box; QMessageBox by default.
    std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                              const QString& text, QMessageBox::StandardButtons buttons)>
        messageBox;
    // The password of a save that failed, onto the clipboard; the program's clipboard by default.
    std::function<void(const ISecureStringW& password)> copyPassword;
};

class TFrmAutoSaveBase : public TLmForm
{
    Q_OBJECT

  public:
    TFrmAutoSaveBase(quintptr owner, const TJSONObject* secureContents, const QString& title,
                     const QString& urls, TKeychain* vault, TAutoSaveServices services,
                     const TJSONObject* document = nullptr, const QString& noeticFolder = {});
    ~TFrmAutoSaveBase() override;

    quintptr Owner() const { return m_owner; }
    const QString& Title() const { return m_title; }
    const QString& URLs() const { return m_urls; }
    TKeychain* Vault() const { return m_vault; }
    QString Domain();
    const QStringList& EquivalentDomains();
    const TJSONObject* SecureContents() const { return m_secureContents.get(); }

    // The first nesting raises begin-modal, the last un-nesting end-modal.
    void BeginModalSection();
    void EndModalSection();
    int ModalDepth() const { return m_modalDepth; }

    // The secure contents, or the library's answer for the collected page.
    ISecureStringA DetailsText();
    ISecureStringA FieldsText();

    // Adds the site to the ignore list once, then closes.
    void IgnoreSite();

    // A save the vault refused: the reason shown above the buttons, which stay for another
    // try, with a button that copies `password` meanwhile; logged without the password.
    void ShowSaveFailure(const QString& why, const ISecureStringW& password);
    bool SaveFailureShown() const { return m_failureShown; }

  protected:
    // What the failure's message and its button add to the window's height; 0 while none shows.
    int SaveFailureHeight() const;
    // The message and its button placed above the buttons, where they stand now.
    void PlaceSaveFailure();
    void CopyFailedPassword();
    void closeEvent(QCloseEvent* event) override;
    QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons);
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    const TAutoSaveServices& Services() const { return m_services; }
    void LogPlacement();

    QLabel* imgCropped;
    QLabel* lblCaption;
    QLineEdit* edtTitle;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    QPushButton* btnIgnore;
    QLabel* lblSaveError;
    QPushButton* btnCopyPassword;

  private:
    const TJSONObject* LibraryAnswer();

    quintptr m_owner;
    QString m_title;
    QString m_urls;
    TKeychain* m_vault;
    TAutoSaveServices m_services;
    std::unique_ptr<TJSONObject> m_secureContents;
    std::unique_ptr<TJSONObject> m_document;
    QString m_noeticFolder;
    std::optional<QString> m_domain;
    std::optional<QStringList> m_domains;
    // The browser's window owns the window while it shows.
    std::unique_ptr<TForeignOwner> m_browserOwner;
    bool m_answerRead = false;
    std::unique_ptr<TJSONObject> m_answer;
    int m_modalDepth = 0;
    bool m_failureShown = false;
    int m_failureTextHeight = 0;
    ISecureStringW m_failedPassword;
};

// Scoped modal section of a save window.
class TSaveModalSection
{
  public:
    explicit TSaveModalSection(TFrmAutoSaveBase& form) : m_form(form) { m_form.BeginModalSection(); }
    ~TSaveModalSection() { m_form.EndModalSection(); }
    TSaveModalSection(const TSaveModalSection&) = delete;
    TSaveModalSection& operator=(const TSaveModalSection&) = delete;

  private:
    TFrmAutoSaveBase& m_form;
};

} // namespace lm
