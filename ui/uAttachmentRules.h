// The attachment list's rules without a window: the order of the entries, the texts of the
// shortfall boxes and of screen readers, and which contents may be handed to a desktop
// program at all.
#pragma once

#include "vault/uKeychainFormat.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace lm {

// One list entry: the attachment's index in the format's array, and its caption.
struct TAttachmentEntry
{
    int Index = 0;
    QString FileName;
    bool operator==(const TAttachmentEntry&) const = default;
};

// Several attachments sorted by file name with case ignored, each keeping its own index.
std::vector<TAttachmentEntry> SortedAttachmentEntries(const TLmAttachments& attachments);

struct TShortfallMessage
{
    QString Text; // empty when every file was attached
    bool IsError = false;
};
// What adding `given` files of which `added` were attached tells the user, with the size
// limit in bytes.
TShortfallMessage AttachmentShortfallMessage(int given, int added, qint64 limit);

QString DeleteAttachmentQuestion(const QString& fileName);

// "drop an attachment here" for an empty list, "Attachment" with a selection, else "Attachments".
QString AttachmentsAccessibleName(int count, bool selected);

// Contents that would run code when a desktop program opens them: programs, scripts, desktop
// entries, installers and the like, judged by the name and by the contents alike.
bool AttachmentRunsCode(const QString& fileName, QByteArrayView contents);
// Text a text viewer can show: UTF-8 (or UTF-16 with its mark) without zero bytes.
bool AttachmentIsText(QByteArrayView contents);

} // namespace lm
