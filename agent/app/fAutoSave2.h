// The save window: a new login, or the replacement of one of the site's logins, with its tags
// and folder, or only its password.
#pragma once

#include "agent/app/fAutoSaveBase.h"

class QCheckBox;
class QComboBox;

namespace lm {

class TComboBoxEx;

class TFrmAutoSave2 : public TFrmAutoSaveBase
{
    Q_OBJECT

  public:
    // Not modal; frees itself on close.
    TFrmAutoSave2(quintptr owner, const TJSONObject* secureContents, const QString& title,
                  const QString& urls, TKeychain* vault, TAutoSaveServices services,
                  const TJSONObject* document = nullptr, const QString& noeticFolder = {});
    ~TFrmAutoSave2() override;

    void SetPassword(const ISecureStringW& password);
    void SetLastPassword(const TLastPassword& last);
    // "Save": false when nothing was written and the window stays.
    bool Save();
    // nullptr while the window has none.
    QCheckBox* PasswordOnlyBox() const { return m_passwordOnly; }
    const QByteArray& WrittenUuid() const { return m_written; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FillReplaceList();
    void FillFolders();
    void AddFolders(const QByteArray& parent, int indent, QSet<QByteArray>& seen);
    void ReplaceChosen(int index);
    void AddPasswordOnlyBox();
    void RemovePasswordOnlyBox();
    void PasswordOnlyToggled(bool on);
    void LayOut();
    int FolderIndexOf(const QByteArray& folderUuid) const;

    QComboBox* cboReplace;
    QLabel* lblTags;
    QLineEdit* edtTags;
    QLabel* lblFolders;
    QComboBox* cboFolders;
    TComboBoxEx* m_folderAhead;
    QCheckBox* m_passwordOnly = nullptr;
    ISecureStringW m_password = NewSecureStringW(QStringView());
    TLastPassword m_last;
    QByteArray m_written;
    bool m_autoLockSuspended = false;
};

} // namespace lm
