/*
 * Shows the result of an import in a window with two sizes: collapsed to the caption and buttons,
 * or expanded with a list below them. SetReport fills the caption and the list, while SetExpanded
 * switches the size and the arrow icon. The list's own geometry is the measure for both heights,
 * so resizeEvent changes it only while the window is expanded. ShowImportReport fills the form
 * first and then runs it modally.
 */
#include "integration/fImportReport.h"

#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kWidth = 420;
constexpr int kMargin = 12;
constexpr int kTextLeft = 56;
constexpr int kListTop = 88;
constexpr int kListHeight = 160;

} // namespace

TFrmImportReport::TFrmImportReport(QWidget* owner) : TLmForm(owner, Qt::Dialog)
{
    setObjectName(QStringLiteral("FrmImportReport"));
    setWindowTitle(QStringLiteral("Lockmere"));
    UseDialogFont();
    AddAppIcon(kMargin, kMargin);

    lblCaption = new QLabel(this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setWordWrap(true);
    lblCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCaption->setGeometry(Scale(kTextLeft), Scale(kMargin), Scale(kWidth - kTextLeft - kMargin), Scale(34));

    btnMoreInfo = new QPushButton(Translate("More Info"), this);
    btnMoreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    btnMoreInfo->setGeometry(Scale(kMargin), Scale(54), Scale(100), Scale(25));
    // Right-to-left layout puts the arrow icon to the right of the caption.
    btnMoreInfo->setLayoutDirection(Qt::RightToLeft);
    connect(btnMoreInfo, &QPushButton::clicked, this, [this] { SetExpanded(!m_expanded); });

    btnOK = new QPushButton(Translate("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setGeometry(Scale(kWidth - kMargin - 75), Scale(54), Scale(75), Scale(25));
    lm::SetModalResult(btnOK, mrOk);
    SetCancelButton(btnOK);

    lbMoreInfo = new QListWidget(this);
    lbMoreInfo->setObjectName(QStringLiteral("lbMoreInfo"));
    lbMoreInfo->setGeometry(Scale(kMargin), Scale(kListTop), Scale(kWidth - 2 * kMargin), Scale(kListHeight));
    // A change is told in a sentence: it wraps instead of running off to the right.
    lbMoreInfo->setWordWrap(true);
    lbMoreInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_designedWidth = Scale(kWidth);
    // SetExpanded returns at once when the state is unchanged, so the flag is first set to true to
    // make the collapse run. That call sets the icon, hides the list and fixes the size, for which
    // m_designedWidth must already be known.
    m_expanded = true;
    SetExpanded(false);
    FormCreated();
}

void TFrmImportReport::resizeEvent(QResizeEvent* event)
{
    TLmForm::resizeEvent(event);
    // A collapsed window has no room for the list: 88 - 88 - 8 would give a height of -8 before
    // scaling. Leaving the list alone then also keeps the height at which the next expansion
    // reopens it.
    if (m_expanded)
        lbMoreInfo->resize(width() - 2 * Scale(kMargin), height() - lbMoreInfo->y() - Scale(8));
}

int TFrmImportReport::CollapsedHeight() const
{
    // The collapsed window ends exactly where the list begins, 88 before scaling.
    return lbMoreInfo->geometry().top();
}

void TFrmImportReport::SetReport(int imported, const QStringList& skipped, const QStringList& changed)
{
    // Skipped items decide the wording: when there are both skipped and changed entries, the
    // caption speaks of the skipped ones and the changes appear just in the list.
    const QString caption = skipped.isEmpty()
                                ? Translate("You have imported %d new login(s). Some values "
                                            "were changed on the way. Please click More Info.")
                                : Translate("You have imported %d new login(s). Some items could "
                                            "not get imported. Please click More Info.");
    lblCaption->setText(QString(caption).replace(QStringLiteral("%d"), QString::number(imported)));
    lbMoreInfo->clear();
    lbMoreInfo->addItems(skipped);
    lbMoreInfo->addItems(changed);
}

void TFrmImportReport::SetExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Set before any resizing, because resizeEvent reads it to decide whether the list follows the
    // window.
    m_expanded = expanded;
    btnMoreInfo->setIcon(QPixmap::fromImage(LoadResourceImage(expanded ? u"btnArrowUp" : u"btnArrowDown")));
    if (expanded) {
        // bottom() is the last row inside the list, hence the + 1: with the first geometry 88 +
        // 160 + 8 = 256 before scaling.
        const int height = lbMoreInfo->geometry().bottom() + 1 + Scale(8);
        // The collapsed state fixed both size limits, so they are opened up before resize, which
        // could not make the window taller otherwise.
        setMinimumSize(m_designedWidth, CollapsedHeight());
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(std::max(width(), m_designedWidth), height);
        lbMoreInfo->show();
    } else {
        lbMoreInfo->hide();
        setFixedSize(m_designedWidth, CollapsedHeight());
    }
}

void ShowImportReport(QWidget* owner, int imported, const QStringList& skipped, const QStringList& changed)
{
    TFrmImportReport report(owner);
    report.SetReport(imported, skipped, changed);
    report.CenterOnWindow(owner);
    report.ShowModal(TLoopSite::ImportReport);
}

} // namespace lm
