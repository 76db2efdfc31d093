/*
 * Lets the user pick one browser profile and returns its position in the list the caller passed
 * in. AskBrowserProfile builds the dialog, fills it through SetProfiles and runs it modally. Rows
 * are added in the order of the profiles, so a row number doubles as an index into the caller's
 * list. OK follows the selection through UpdateOK and stays disabled while no row is selected.
 */
#include "shell/fChromeUsers.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

namespace lm {

QStringList ProfileTexts(const QList<TProfileLine>& profiles, bool isFirefox)
{
    // One text per profile in the same order, none skipped: a filter here would shift the rows
    // against the caller's indexes.
    QStringList texts;
    for (const TProfileLine& line : profiles)
        texts << (isFirefox ? line.Name : line.Value);
    return texts;
}

int PreselectedProfile(const QList<TProfileLine>& profiles)
{
    // The loop does not stop at the first hit, so a later flag replaces an earlier one: flags
    // false, true, true give 2.
    int index = -1;
    for (qsizetype i = 0; i < profiles.size(); ++i)
        if (profiles[i].Flag)
            index = int(i);
    return index;
}

TFrmChromeUsers::TFrmChromeUsers(QWidget* owner, bool isFirefox)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmChromeUsers"));
    const QString browser = isFirefox ? Translate("Firefox") : Translate("Chrome");
    setWindowTitle(TranslateFormat("Select %s Profile", {browser}));
    UseDialogFont();

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(Scale(12), Scale(12), Scale(32), Scale(32));
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(Scale(32)));

    lblCaption =
        new QLabel(TranslateFormat("Install Lockmere into the following %s profile", {browser}), this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setGeometry(Scale(56), Scale(12), Scale(260), Scale(32));
    lblCaption->setWordWrap(true);

    LV = new QListWidget(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setGeometry(Scale(56), Scale(52), Scale(260), Scale(120));
    connect(LV, &QListWidget::itemSelectionChanged, this, &TFrmChromeUsers::UpdateOK);
    // A double click leaves by the OK button and so with its modal result. The lambda reads btnOK
    // when it runs, by which time the constructor has set it below.
    connect(LV, &QListWidget::itemDoubleClicked, this, [this] {
        if (btnOK->isEnabled())
            btnOK->click();
    });

    AddOkCancelButtons(btnOK, btnCancel);
    btnOK->setGeometry(Scale(160), Scale(184), Scale(75), Scale(25));
    btnCancel->setGeometry(Scale(241), Scale(184), Scale(75), Scale(25));
    btnOK->setEnabled(false);
    setFixedSize(Scale(328), Scale(220));
    FormCreated();
}

void TFrmChromeUsers::SetProfiles(const QList<TProfileLine>& profiles, bool isFirefox)
{
    LV->clear();
    LV->addItems(ProfileTexts(profiles, isFirefox));
    const int selected = PreselectedProfile(profiles);
    if (selected >= 0)
        LV->setCurrentRow(selected);
    // Called directly because an empty list or one without a flagged profile may send no selection
    // signal.
    UpdateOK();
}

void TFrmChromeUsers::UpdateOK()
{
    btnOK->setEnabled(SelectedIndex() >= 0);
}

int TFrmChromeUsers::SelectedIndex() const
{
    // Goes by the selection, since a list can have a current row while nothing is selected.
    const QList<QListWidgetItem*> items = LV->selectedItems();
    return items.isEmpty() ? -1 : LV->row(items.first());
}

int AskBrowserProfile(QWidget* owner, const QList<TProfileLine>& profiles, bool isFirefox)
{
    TFrmChromeUsers dialog(owner, isFirefox);
    dialog.SetProfiles(profiles, isFirefox);
    return dialog.ShowModal(TLoopSite::ChromeUsers) == mrOk ? dialog.SelectedIndex() : -1;
}

} // namespace lm
