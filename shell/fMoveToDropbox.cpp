/*
 * Asks what to do when the Dropbox target already holds a vault of the same name, and reports the
 * answer as a number. AskMoveToDropbox builds the dialog, fills in the two file names through
 * SetNames and runs it modally. The two action buttons store their number in m_choice before
 * closing with mrOk, so the number counts only together with that result. Label widths depend on
 * the names, so the window gets its final width in showEvent, after SetNames has run.
 */
#include "shell/fMoveToDropbox.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace lm {

// Takes the largest need and never shrinks: from 420, a label ending at 500 with margin 56 gives
// 556, and one ending at 300 with margin 184 needs 484 and leaves 556. An empty list returns width
// as it came.
int WidenedClientWidth(int width, const QList<TLabelEdge>& labels)
{
    for (const TLabelEdge& label : labels)
        width = std::max(width, label.Right + label.Margin);
    return width;
}

TFrmMoveToDropbox::TFrmMoveToDropbox(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmMoveToDropbox"));
    setWindowTitle(Translate("Move to Dropbox"));
    UseDialogFont();
    imgIcon = AddAppIcon(12, 12);

    auto label = [this](const char* name, int left, int top) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText);
        l->move(Scale(left), Scale(top));
        return l;
    };
    auto button = [this](const char* name, const QString& text, int top) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(Scale(56), Scale(top), Scale(120), Scale(25));
        return b;
    };
    lblCaption = label("lblCaption", 56, 20);
    QFont bold = lblCaption->font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    btnCopyRename = button("btnCopyRename", Translate("Copy and replace"), 60);
    lblCopyRename = label("lblCopyRename", 184, 65);
    btnDoNotCopy = button("btnDoNotCopy", Translate("Do not copy"), 92);
    lblDoNotCopy = label("lblDoNotCopy", 184, 97);
    btnCancel = button("btnCancel", Translate("Cancel"), 124);
    lblCancel = label("lblCancel", 184, 129);
    lblCancel->setText(Translate("Do nothing"));
    lblCancel->adjustSize();
    // The lm:: is needed: inside the class the plain name finds the form's own SetModalResult,
    // which takes no button.
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);
    connect(btnCopyRename, &QPushButton::clicked, this, [this] {
        m_choice = 1;
        SetModalResult(mrOk);
    });
    connect(btnDoNotCopy, &QPushButton::clicked, this, [this] {
        m_choice = 2;
        SetModalResult(mrOk);
    });
    resize(Scale(420), Scale(164));
    FormCreated();
}

void TFrmMoveToDropbox::SetNames(const QString& vaultPath, const QString& newNamePath)
{
    const QString name = QFileInfo(vaultPath).fileName();
    const QString newName = QFileInfo(newNamePath).fileName();
    lblCaption->setText(TranslateFormat("There is already a vault named %s in your Dropbox", {name}));
    lblCopyRename->setText(
        TranslateFormat("Copy your vault to Dropbox and rename existing vault to %s", {newName}));
    lblDoNotCopy->setText(TranslateFormat("Open the existing vault named %s in your Dropbox", {name}));
    for (QLabel* l : {lblCaption, lblCopyRename, lblDoNotCopy})
        l->adjustSize();
}

// QRect::right() is left + width - 1, hence the + 1 for the true edge. The height stays fixed
// because the labels sit on fixed rows.
void TFrmMoveToDropbox::showEvent(QShowEvent* event)
{
    // The caption keeps the icon's left offset on its right, the others their own.
    const int width =
        WidenedClientWidth(Scale(420), {{lblCaption->geometry().right() + 1, imgIcon->x()},
                                        {lblCopyRename->geometry().right() + 1, lblCopyRename->x()},
                                        {lblDoNotCopy->geometry().right() + 1, lblDoNotCopy->x()}});
    setFixedSize(width, Scale(164));
    TLmForm::showEvent(event);
    QApplication::beep();
}

// Cancel and closing the window both end without mrOk and give 0, which MoveToDropbox in the
// preferences takes as "stop".
int AskMoveToDropbox(const QString& vaultPath, const QString& newNamePath)
{
    TFrmMoveToDropbox dialog(ApplicationMainForm());
    dialog.SetNames(vaultPath, newNamePath);
    return dialog.ShowModal(TLoopSite::MoveToDropbox) == mrOk ? dialog.Choice() : 0;
}

} // namespace lm
