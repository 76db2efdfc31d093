// The popup's search window: a search edit over the matching logins, the chosen login's user
// name and password with copy buttons, and the pick (fill, or copy the password while Ctrl is
// held) or opening the login in the main program.
#pragma once

#include "ui/uForm.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace lm {

class TKeychain;
class TLmPopup4;

class TFrmSearch : public TLmForm
{
    Q_OBJECT
  public:
    static constexpr int kSearchDelayMs = 500;
    static constexpr int kDetailsDelayMs = 250;

    TFrmSearch(TLmPopup4& popup, TKeychain* vault, QWidget* owner = nullptr);
    ~TFrmSearch() override;

    // Puts the text in the search edit; the search runs after its delay.
    void SetSearchText(const QString& text);
    // The selected result's identifier; empty without a selection.
    QByteArray SelectedUuid() const;
    // Whether the window shows the details yet.
    bool Grown() const { return m_grown; }

    // The timers' ticks, also called by tests.
    void tmrSearchTimer();
    void tmrDetailsTimer();

    QLineEdit* edtSearch;
    QListWidget* lvSearch;
    QPushButton* btnOK;
    QPushButton* btnOpen;
    QPushButton* btnCancel;
    QLabel* lblUserName;
    QLineEdit* edtUserName;
    QPushButton* btnUserName;
    QLabel* lblPassword;
    QLineEdit* edtPassword;
    QPushButton* btnPassword;
    QTimer* tmrSearch;
    QTimer* tmrDetails;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void edtSearchChange();
    void lvSearchSelectItem();
    void btnOpenClick();
    void CopyEdit(QLineEdit* edit);
    void UpdateOkCaption(bool ctrl);
    void ClearPassword();

    TLmPopup4& m_popup;
    TKeychain* m_vault;
    bool m_grown = false;
};

} // namespace lm
