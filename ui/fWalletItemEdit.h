// The editor of wallet and account items (credit cards, bank accounts, passports, licences,
// server accounts...): title, notes, tags, the item's template sections and, where the kind
// has them, the item's own icon and whether it is offered in web browsers.
#pragma once

#include "ui/fEditBase.h"

#include <memory>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;

namespace lm {

class TTagEditor;
class TTntMemo;

// Only credit cards are offered for filling in web browsers.
bool WalletShowsScope(int kind);
// Only software licences carry an icon of their own.
bool WalletShowsIconControls(const TLmItem* item);

class TFrmWalletItemEdit : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmWalletItemEdit(QWidget* owner, TKeychain* keychain);
    // An editor for items being created (isNew), which start from their kind's built-in template.
    static std::unique_ptr<TFrmWalletItemEdit> CreateNew(QWidget* owner, bool isNew, TKeychain* keychain);

    int ItemClass() const override;
    static bool CanEdit(TLmItem* item);
    bool IsNew() const { return m_isNew; }
    void LoadItem(TLmItem* item) override;
    void ShowIcon(bool refresh) override;
    int SectionsTop() override;
    int ClientHeightFor(int y) override;
    void SectionsLaidOut() override;
    TLmCustomTemplate* Template() override;
    void SaveItem() override;
    // 0 unchanged, 1 deleted, 2 chosen.
    int IconChange() const { return m_iconChange; }

    QLabel* lblThumb = nullptr;
    QWidget* pnlThumb = nullptr;
    QLabel* imgThumb = nullptr;
    QPushButton* btnDeleteThumb = nullptr;
    QPushButton* btnSelectThumb = nullptr;
    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblTags = nullptr;
    QWidget* pnlTagEdit = nullptr;
    TTagEditor* TagEditor = nullptr;
    QLabel* lblScope = nullptr;
    QCheckBox* chkDisplay = nullptr;
    QPushButton* btnAdd = nullptr;
    QMenu* pmAdd = nullptr;
    QAction* mnuIcon = nullptr;
    QAction* mnuSection = nullptr;
    QAction* mnuAttachment = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PlaceVertically();
    void SelectIcon();
    void DeleteIcon();

    bool m_isNew = false;
    int m_iconChange = 0;
    std::unique_ptr<TLmCustomTemplate> m_defaultTemplate;
};

} // namespace lm
