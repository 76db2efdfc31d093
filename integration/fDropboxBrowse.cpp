/*
 * Shows a list of vaults found in Dropbox and lets the user choose one. The caller hands over
 * names and item counts through SetVaults and, after the dialog is accepted, reads the choice as
 * an index. The rows are only a shortened view of the stored names, rebuilt whenever the list's
 * width changes, and the OK button follows the current row. A hidden message window lets another
 * start of the program raise the dialog.
 */
#include "integration/fDropboxBrowse.h"

#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinMessages.h"
#include "shell/uSecondInstance.h"
#include "shell/uStandIn.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace lm {

TFrmDropboxBrowse::TFrmDropboxBrowse(QWidget* owner) : TLmForm(owner, Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmDropboxBrowse"));
    const QString title = TranslateFormat("Select %s in your Dropbox", {Translate("Lockmere Vault")});
    setWindowTitle(title);
    UseDialogFont();

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("imgDropbox"));
    m_image->setPixmap(QPixmap::fromImage(LoadResourceImage(u"dropbox-Lm-45")));
    m_image->setFixedSize(Scale(45), Scale(45));
    m_image->setScaledContents(true);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("LB"));
    m_list->setMinimumSize(Scale(420), Scale(110));
    // FillList shortens the lines itself, in the middle, so that the item count at the end stays
    // readable.
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched and not the list, since its width is the room the text really has.
    m_list->viewport()->installEventFilter(this);
    // Both handlers use m_ok, which is created further down. That works because the list is still
    // empty and reports no row or double click before then.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { LBClick(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_ok->isEnabled())
            m_ok->click();
    });

    m_ok = new QPushButton(Translate("OK"), this);
    m_ok->setObjectName(QStringLiteral("btnOK"));
    m_ok->setDefault(true);
    // Stays off until a row is current, so the dialog cannot be accepted without a choice.
    m_ok->setEnabled(false);
    lm::SetModalResult(m_ok, mrOk);
    m_cancel = new QPushButton(Translate("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    lm::SetModalResult(m_cancel, mrCancel);
    SetCancelButton(m_cancel);

    auto* head = new QHBoxLayout;
    head->addWidget(m_image);
    head->addWidget(m_title, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Scale(12), Scale(12), Scale(12), Scale(12));
    layout->addLayout(head);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    // A second start of the program brings the dialog to the front.
    m_window = std::make_unique<TMessageWindow>(QStringLiteral("TFrmDropboxBrowse"), title);
    m_window->SetHandler([this](TMessage& message) {
        if (message.Msg == WM_LM_SHOW)
            RaiseWindow(this);
    });
    FormCreated();
    CenterOnMonitor(nullptr);
}

TFrmDropboxBrowse::~TFrmDropboxBrowse() = default;

// The two lists are matched by position; a vault without a count is shown with 0.
void TFrmDropboxBrowse::SetVaults(const QStringList& vaults, const QList<int>& itemCounts)
{
    m_vaults = vaults;
    m_counts = itemCounts;
    FillList();
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // Called directly because an empty list may report no row change, and the button must be right
    // in that case too.
    LBClick();
}

int TFrmDropboxBrowse::SelectedIndex() const
{
    // Rows are added one per vault in the given order, so the row is also the index into the list
    // passed to SetVaults; -1 means none is chosen.
    return m_list->currentRow();
}

void TFrmDropboxBrowse::LBClick()
{
    m_ok->setEnabled(SelectedIndex() >= 0);
}

void TFrmDropboxBrowse::FillList()
{
    // Clearing the list loses the current row, so it is noted here and set again at the end.
    // Without that, resizing the dialog would drop the user's choice.
    const int row = m_list->currentRow();
    // Before the list is laid out, its designed width.
    const int listWidth =
        m_list->isVisible() ? m_list->viewport()->width() : m_list->minimumWidth() - 2 * m_list->frameWidth();
    const int width = listWidth - Scale(6);
    const QFontMetrics metrics(m_list->font());
    const QString items = Translate("items");
    m_list->clear();
    for (qsizetype i = 0; i < m_vaults.size(); ++i) {
        const QString line = QStringLiteral("%1 (%2 %3)").arg(m_vaults[i]).arg(m_counts.value(i)).arg(items);
        auto* item = new QListWidgetItem(metrics.elidedText(line, Qt::ElideMiddle, width), m_list);
        // The tooltip carries the full line, as the visible text may have lost its middle.
        item->setToolTip(line);
    }
    if (row >= 0 && row < m_list->count())
        m_list->setCurrentRow(row);
}

bool TFrmDropboxBrowse::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize && !m_vaults.isEmpty())
        FillList();
    // The resize is only observed and still goes on to the viewport, which needs it for its own
    // layout.
    return TLmForm::eventFilter(watched, event);
}

} // namespace lm
