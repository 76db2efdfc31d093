// The secure note's editor with a section of fields, and its detail frame with attachments,
// over a vault kept in memory.
#include "tests/ui/ShotRegistry.h"
#include "tests/ui/ShotVault.h"
#include "ui/fNoteDetail.h"
#include "ui/fNoteEdit.h"
#include "ui/uEdit.h"
#include "ui/uTagEditor.h"

#include "foundation/uRandom.h"

namespace {

using namespace lm;

const QByteArray kNoteUuid = QByteArrayLiteral("5A2F1C0E9B7D4E6A8C3B1F2E0D9A7C6B");

// Age is 86400 * 40 = 3456000, forty days in seconds, which still fits an int. As the uuid is
// shared, each shot adds its note to a fresh vault.
std::unique_ptr<TLmItem> AddNote(test::TShotVault& vault, QByteArrayView details)
{
    return vault.Add({.Kind = 3,
                      .Uuid = kNoteUuid,
                      .Title = QStringLiteral("Home alarm and Wi-Fi"),
                      .Details = details.toByteArray(),
                      .Tags = QStringLiteral("home\nsecurity"),
                      .Age = 86400 * 40});
}

// Inside a raw string the \n stays a backslash and an n, which JSON reads as a line break; a real
// line break there would be invalid JSON. The date is a bare number of Unix seconds, while the
// other values are quoted.
constexpr char kDetails[] =
    R"({"notesPlain":"The alarm panel is behind the coat rack.\nCall the installer before changing the code.",)"
    R"("sections":[{"name":"codes","title":"Codes","fields":[)"
    R"({"n":"panel","t":"Panel code","k":"concealed","v":"4711-0815"},)"
    R"({"n":"ssid","t":"Network","k":"string","v":"Lindqvist-5G"},)"
    R"({"n":"installed","t":"Installed","k":"date","v":1651363200}]}]})";

} // namespace

LM_SCREENSHOT("note-editor-with-section")
{
    auto holder = std::make_unique<test::TShotVault>();
    auto item = AddNote(*holder, kDetails);
    item->SetTags(QStringLiteral("home\nsecurity"));
    auto form = std::make_unique<TFrmNoteEdit>(nullptr, holder.get());
    form->LoadItem(item.get());
    // Keeps the vault and the item alive past this function, since the form holds only bare
    // pointers to them.
    new test::TShotKeep(form.get(), std::move(holder), std::move(item));
    return form;
}

LM_SCREENSHOT("note-detail-with-attachments")
{
    auto holder = std::make_unique<test::TShotVault>();
    // These details have no sections, because TFrmNoteDetail::CanShow turns down a note that has
    // them.
    auto item = AddNote(
        *holder,
        R"({"notesPlain":"The alarm panel is behind the coat rack.\nCall the installer before changing the code.\nSpare keys: neighbour at number 12."})");
    // A new uuid for each name makes these three separate attachments of the same note, all with
    // the same contents.
    for (const char* name : {"alarm-manual.pdf", "panel-photo.jpg", "installer-invoice.odt"})
        holder->GetFormat()->AddAttachment(item->GetUUID(), NewUUID().toLatin1(), QString::fromLatin1(name),
                                           0, 0, "contents");
    // Only an index above zero counts as a favourite, so 1 makes the frame show its button down.
    item->SetFaveIndex(1);
    return test::DetailPane<TFrmNoteDetail>(std::move(holder), std::move(item));
}
