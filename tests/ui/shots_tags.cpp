// The tag editor with a dozen tags in one squeezed row and on several rows, and the attachment
// list in each of its views and empty.
#include "foundation/uFileTypeIcons.h"
#include "tests/ui/ShotRegistry.h"
#include "ui/uAttachments.h"
#include "ui/uForm.h"
#include "ui/uTagEditor.h"

#include <QLabel>

namespace {

using namespace lm;

const QStringList kDozen{"banking", "work",   "family", "travel", "shopping",  "email",
                         "social",  "gaming", "health", "school", "utilities", "cloud"};

// Builds the same twelve tags either squeezed into one row or spread over several, with the form's
// height to match. The caption and the editor are children of the form, which deletes them.
std::unique_ptr<QWidget> TagForm(bool multiLine)
{
    auto form = std::make_unique<TLmForm>();
    form->setObjectName(QStringLiteral("FrmTagsDemo"));
    form->setWindowTitle(QStringLiteral("Lockmere"));
    form->setFixedSize(480, multiLine ? 230 : 90);
    auto* caption = new QLabel(QStringLiteral("Tags:"), form.get());
    caption->move(12, 12);
    auto* tags = new TTagEditor(form.get());
    tags->setObjectName(QStringLiteral("edtTags"));
    QFont font = tags->font();
    font.setPixelSize(12);
    tags->setFont(font);
    tags->SetSpacing(multiLine ? 6 : 4);
    tags->SetTagHeight(24);
    tags->SetMultiLine(multiLine);
    tags->setGeometry(12, 32, 456, multiLine ? 120 : 44);
    if (multiLine) {
        // The editor starts at y 32, so growing to 186 would end it at 218 and leave 12 of the
        // form's 230 pixels as the bottom margin.
        tags->SetMaxHeight(186);
        tags->SetAutoHeight(true);
    }
    // The tags go in last, when the font, the row mode and the height limit are already set.
    tags->SetTags(kDozen);
    return form;
}

// Fills the list with seven files unless it is to be empty; the view is one of the vs constants.
std::unique_ptr<QWidget> AttachmentForm(int view, bool empty)
{
    auto form = std::make_unique<TLmForm>();
    form->setObjectName(QStringLiteral("FrmAttachmentsDemo"));
    form->setWindowTitle(QStringLiteral("Lockmere"));
    form->setFixedSize(420, 200);
    auto* caption = new QLabel(QStringLiteral("Attachments:"), form.get());
    caption->move(12, 10);
    auto* list = new TTntListView(form.get());
    list->setObjectName(QStringLiteral("lvAttachments"));
    // The margins are 12 on three sides: 12 + 396 = 408 of 420 across, and 30 + 158 = 188 of 200
    // down.
    list->setGeometry(12, 30, 396, 158);
    list->SetViewStyle(view);
    if (!empty) {
        int index = 0;
        for (const char* name : {"contract.pdf", "passport-scan.jpg", "recovery-codes.txt", "backup.zip",
                                 "licence.key", "notes.odt", "statement-2026.csv"}) {
            // Passing the list to the constructor appends the entry and hands it over, so nothing
            // here deletes it.
            auto* entry =
                new QListWidgetItem(FileTypeIcon(QString::fromLatin1(name)), QString::fromLatin1(name), list);
            // Each row carries its position, 0 to 6, as its data.
            entry->setData(Qt::UserRole, index++);
        }
        // Row 2 is recovery-codes.txt. The selection stays inside this branch because an empty
        // list has no such row.
        list->setCurrentItem(list->item(2));
    }
    // Called once the rows and the selection are final, and for the empty list too.
    list->UpdateAccessibleName();
    return form;
}

} // namespace

LM_SCREENSHOT("tageditor-single-row")
{
    return TagForm(false);
}
LM_SCREENSHOT("tageditor-multi-line")
{
    return TagForm(true);
}
LM_SCREENSHOT("attachments-large-icons")
{
    return AttachmentForm(vsLargeIcons, false);
}
LM_SCREENSHOT("attachments-small-icons")
{
    return AttachmentForm(vsSmallIcons, false);
}
LM_SCREENSHOT("attachments-list")
{
    return AttachmentForm(vsList, false);
}
LM_SCREENSHOT("attachments-empty")
{
    return AttachmentForm(vsLargeIcons, true);
}
