/*
 * Edits groups of equivalent domains: a combo box chooses the group and a list shows the domains
 * that go with its main one. Changes are made in m_model, and the widgets are then rebuilt from
 * it, ShowRows going on to ShowColumns and that to UpdateButtons. In the other direction, the
 * widgets' selection signals pass the user's choice to the model, and m_filling blocks them during
 * a rebuild. New domains are asked for through InputQuery and refusals reported through
 * ShowRefusal, both of which can be replaced after construction.
 */
#include "shell/fDomains.h"

#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace lm {

QIcon TintedGlyph(const QString& name, const QColor& color)
{
    QImage image = LoadResourceImage(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A picture that did not load gives an empty icon, and the button appears without one.
    if (image.isNull())
        return {};
    // The pictures are drawn light for dark buttons: the shape takes the buttons' text colour.
    QPainter painter(&image);
    // SourceIn scales the fill by the alpha already in the picture: a transparent pixel stays
    // transparent, and one with alpha 128 takes the colour at about half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    // The painter has to release the image before it is converted to a pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

TFrmDomains::TFrmDomains(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmDomains"));
    setWindowTitle(Translate("Domain matching"));
    UseDialogFont();
    // The string is both the starting text and the result.
    InputQuery = [this](const QString& title, const QString& prompt, QString& text) {
        bool ok = false;
        text = ModalText(TLoopSite::DomainsText, this, title, prompt, QLineEdit::Normal, text, &ok);
        return ok;
    };
    ShowRefusal = [this](const QString& text) {
        ModalMessage(TLoopSite::DomainsRefusal, this, QMessageBox::Warning, windowTitle(), text);
    };

    // Takes unscaled positions and scales them itself, so callers must not pass scaled ones.
    auto small = [this](const char* name, const char* glyph, const QString& tip, int left, int top) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setIcon(TintedGlyph(QString::fromLatin1(glyph), palette().color(QPalette::ButtonText)));
        b->setIconSize(QSize(Scale(16), Scale(16)));
        b->setToolTip(tip);
        b->setGeometry(Scale(left), Scale(top), Scale(24), Scale(24));
        return b;
    };
    auto* lblRows = new QLabel(Translate("Main domain:"), this);
    lblRows->setObjectName(QStringLiteral("lblRows"));
    lblRows->move(Scale(8), Scale(8));
    cboRows = new QComboBox(this);
    cboRows->setObjectName(QStringLiteral("cboRows"));
    cboRows->setGeometry(Scale(8), Scale(26), Scale(150), Scale(22));
    btnAddRow = small("btnAddRow", "add", Translate("Add"), 162, 25);
    btnDeleteRow = small("btnDeleteRow", "delete", Translate("Delete"), 188, 25);

    auto* lblColumns = new QLabel(Translate("Same site as:"), this);
    lblColumns->setObjectName(QStringLiteral("lblColumns"));
    lblColumns->move(Scale(224), Scale(8));
    lbColumns = new QListWidget(this);
    lbColumns->setObjectName(QStringLiteral("lbColumns"));
    lbColumns->setGeometry(Scale(224), Scale(26), Scale(181), Scale(102));
    btnAddColumn = small("btnAddColumn", "add", Translate("Add"), 409, 26);
    btnDeleteColumn = small("btnDeleteColumn", "delete", Translate("Delete"), 409, 52);

    AddOkCancelButtons(btnOK, btnCancel);
    btnOK->setGeometry(Scale(277), Scale(137), Scale(75), Scale(25));
    btnCancel->setGeometry(Scale(358), Scale(137), Scale(75), Scale(25));

    connect(btnAddRow, &QPushButton::clicked, this, &TFrmDomains::btnAddRowClick);
    connect(btnDeleteRow, &QPushButton::clicked, this, &TFrmDomains::btnDeleteRowClick);
    connect(btnAddColumn, &QPushButton::clicked, this, &TFrmDomains::btnAddColumnClick);
    connect(btnDeleteColumn, &QPushButton::clicked, this, &TFrmDomains::btnDeleteColumnClick);
    // The combo box already shows the new choice, so only the columns are rebuilt.
    connect(cboRows, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling)
            return;
        m_model.ChooseRow(index);
        ShowColumns();
    });
    connect(lbColumns, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_filling)
            return;
        m_model.SelectColumn(row);
        UpdateButtons();
    });
    setFixedSize(Scale(441), Scale(168));
    // Brings the lists and buttons in line with the model before anything is loaded.
    ShowRows();
    FormCreated();
}

void TFrmDomains::LoadDomains(const TJSONObject& json)
{
    m_model.Load(json);
    ShowRows();
}

void TFrmDomains::AskDomain(const std::function<bool(const QString&, TDomainCheck*)>& add)
{
    // Kept outside the loop, so that a refused text is offered again for correction.
    QString text;
    while (InputQuery(Translate("Domain Name"), Translate("Please enter domain name:"), text)) {
        TDomainCheck check = TDomainCheck::Ok;
        if (add(text, &check))
            return;
        // An empty entry ends the asking like a cancel, without a message; other refusals are
        // explained and asked again.
        if (check == TDomainCheck::Empty)
            return;
        ShowRefusal(DomainCheckMessage(check, text.trimmed()));
    }
}

void TFrmDomains::btnAddRowClick()
{
    // On a refusal the widgets stay untouched and AskDomain reads the reason from check.
    AskDomain([this](const QString& text, TDomainCheck* check) {
        if (!m_model.AddRow(text, check))
            return false;
        ShowRows();
        return true;
    });
}

void TFrmDomains::btnDeleteRowClick()
{
    m_model.DeleteRow();
    ShowRows();
}

void TFrmDomains::btnAddColumnClick()
{
    // The method is public and can be called without the button, so its disabled state is not
    // enough.
    if (!m_model.CanAddColumn())
        return;
    AskDomain([this](const QString& text, TDomainCheck* check) {
        if (!m_model.AddColumn(text, check))
            return false;
        ShowColumns();
        return true;
    });
}

void TFrmDomains::btnDeleteColumnClick()
{
    m_model.DeleteColumn();
    ShowColumns();
}

void TFrmDomains::ShowRows()
{
    // Clearing and refilling the combo box signals index changes. Unblocked, they would reach
    // ChooseRow and overwrite the chosen row before it is read below.
    m_filling = true;
    cboRows->clear();
    for (const TDomainRow& row : m_model.Rows())
        cboRows->addItem(row.Main);
    cboRows->setCurrentIndex(m_model.ChosenRow());
    m_filling = false;
    // Called after the flag is released, because ShowColumns sets and clears the same flag; it
    // does not count nested uses.
    ShowColumns();
}

void TFrmDomains::ShowColumns()
{
    m_filling = true;
    lbColumns->clear();
    lbColumns->addItems(m_model.Columns());
    lbColumns->setCurrentRow(m_model.SelectedColumn());
    m_filling = false;
    // The blocked row signal would have updated the buttons, so it is done here.
    UpdateButtons();
}

void TFrmDomains::UpdateButtons()
{
    btnDeleteRow->setEnabled(m_model.CanDeleteRow());
    btnAddColumn->setEnabled(m_model.CanAddColumn());
    btnDeleteColumn->setEnabled(m_model.CanDeleteColumn());
}

} // namespace lm
