/*
 * Fills a dialog the caller supplies with an icon, a wrapped message, an optional link and two
 * buttons, but neither shows nor runs it. The buttons just end the dialog as accepted or rejected,
 * so what follows from the answer is up to the caller. Call it once for each dialog, before
 * showing it: a widget takes only one layout, and changing a window flag hides a window that is
 * already visible.
 */
#include "agent/app/uAgentNotice.h"

#include "foundation/uTranslate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace lm {

QLabel* BuildAgentNotice(QDialog& dialog, const QString& caption, const QString& message, const QString& link,
                         const QString& okText, const QString& okName, const QString& cancelText)
{
    dialog.setWindowTitle(caption);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(16, 16, 16, 12);
    outer->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* icon = new QLabel(&dialog);
    icon->setObjectName(QStringLiteral("imgIcon"));
    QIcon programIcon(QStringLiteral(":/icons/lockmere-48px.png"));
    if (programIcon.isNull())
        programIcon = QApplication::windowIcon();
    if (programIcon.isNull())
        programIcon = dialog.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    icon->setPixmap(programIcon.pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    auto* text = new QLabel(message, &dialog);
    text->setObjectName(QStringLiteral("lblMessage"));
    text->setWordWrap(true);
    // Word wrap alone would let the layout squeeze the label into a narrow, tall column.
    text->setMinimumWidth(320);
    auto* column = new QVBoxLayout;
    column->addWidget(text);
    if (!link.isEmpty()) {
        auto* help = new QLabel(link, &dialog);
        help->setObjectName(QStringLiteral("lnkHelp"));
        help->setTextFormat(Qt::RichText);
        help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // QLabel does not open external links by itself, so this handler hands the address to the
        // desktop's browser.
        QObject::connect(help, &QLabel::linkActivated,
                         [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
        column->addWidget(help);
    }
    // Takes up spare height, so that message and link stay at the top beside the icon.
    column->addStretch();
    row->addLayout(column, 1);
    outer->addLayout(row, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(okText, &dialog);
    ok->setObjectName(okName);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(ok);
    auto* cancel = new QPushButton(cancelText, &dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // Escape and the window's close button also reject a QDialog, so they count as this button.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    // The label belongs to the dialog, so the pointer is good only as long as the dialog lives.
    return text;
}

} // namespace lm
