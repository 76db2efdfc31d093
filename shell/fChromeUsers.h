// The browser profile picker: the user picks the Chrome or Firefox profile that the extension
// goes into.
#pragma once

#include "shell/uIntegrationApi.h"
#include "ui/uForm.h"

#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace lm {

// The texts the list shows: Firefox the names, Chrome the display names.
QStringList ProfileTexts(const QList<TProfileLine>& profiles, bool isFirefox);
// The last flagged line; -1 when none is.
int PreselectedProfile(const QList<TProfileLine>& profiles);

class TFrmChromeUsers : public TLmForm
{
    Q_OBJECT
  public:
    TFrmChromeUsers(QWidget* owner, bool isFirefox);

    void SetProfiles(const QList<TProfileLine>& profiles, bool isFirefox);
    void UpdateOK();
    int SelectedIndex() const;

    QLabel* imgIcon;
    QLabel* lblCaption;
    QListWidget* LV;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// The chosen line's index; -1 after Cancel.
int AskBrowserProfile(QWidget* owner, const QList<TProfileLine>& profiles, bool isFirefox);

} // namespace lm
