/*
 * Finds, reads and writes the values of a vault item inside its details, a JSON tree of "sections"
 * whose "fields" hold a kind "k", name "n", title "t" and value "v". A read takes the tree from
 * DetailsForRead, walks it through ReadableField and creates nothing. A write takes it from
 * DetailsJson and goes through WritableField, which makes a missing section or field first; the
 * setters change only the tree. The overview record, attachments, password look-ups and icon paths
 * build on the same helpers. Batch calls here throw ELmNotImpl, so TKeychainBatch works only with
 * a format that supplies its own.
 */
#include "vault/uKeychainFormat.h"

#include "foundation/uParallel.h"

#include "foundation/uCodePage.h"
#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinErrorText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <type_traits>

namespace lm {

namespace {

// The field a writer stores into, made when missing; nullptr when the item has no details.
TJSONObject* WritableField(TJSONObject* details, const TLmSectionInfo& section, int fieldKind,
                           QByteArrayView field, QStringView title)
{
    // SectionFor and FieldFor both create what they do not find, so the section and field exist
    // after this call even when the caller then stores no value. The null check comes first
    // because both work on an existing tree.
    return details ? TFields4::FieldFor(TFields4::SectionFor(details, section), fieldKind, field, title)
                   : nullptr;
}

// Folds ASCII letters only: "UserName" equals "username", while bytes outside ASCII must match
// exactly.
bool SameAscii(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Names matched when a field is written, and tags and URLs: case ignored as the user reads them.
bool SameUserText(QStringView a, QStringView b)
{
    // Compares Unicode text, so "Ä" equals "ä" here, which SameAscii on UTF-8 bytes would not
    // accept.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The text of a string or number member without a copy; empty for any other value.
QStringView StringMemberView(const TJSONObject* object, QByteArrayView name)
{
    const TJSONPair* pair = object ? object->FindPair(name) : nullptr;
    // The view returned points into the tree, so it must be used or copied before the tree is
    // changed or freed.
    const auto* value = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    return value ? value->Text() : QStringView();
}

// The first element object of the array member `arrayName` whose `key` equals `name` without
// regard to ASCII case, with its index; nullptr when none.
template <typename Object>
Object* FindByAsciiName(Object* parent, QByteArrayView arrayName, QByteArrayView key, QByteArrayView name,
                        qsizetype* index = nullptr)
{
    using Array = std::conditional_t<std::is_const_v<Object>, const TJSONArray, TJSONArray>;
    // Const exactly when the parent is, so one search serves the readers' const tree and the
    // writers' changeable one.
    Array* array = nullptr;
    if (!parent || !GetJSONArray(parent, arrayName, array))
        return nullptr;
    for (qsizetype i = 0; i < array->Count(); ++i) {
        Object* element = nullptr;
        // Elements that are no objects are passed over but still counted, so the index is the
        // position in the array itself and can be given to Remove.
        if (GetJSONArrayObject(array, i, element) && SameAscii(ReadJSONString(element, key), name)) {
            // Set only on a match; a caller's starting value stays when nothing is found.
            if (index)
                *index = i;
            return element;
        }
    }
    return nullptr;
}

// The same with the name compared as the user reads it.
TJSONObject* FindByUserName(TJSONObject* parent, QByteArrayView arrayName, QByteArrayView key,
                            QStringView name, qsizetype* index = nullptr)
{
    TJSONArray* array = nullptr;
    if (!parent || !GetJSONArray(parent, arrayName, array))
        return nullptr;
    for (qsizetype i = 0; i < array->Count(); ++i) {
        TJSONObject* element = nullptr;
        if (GetJSONArrayObject(array, i, element) && SameUserText(ReadJSONWideString(element, key), name)) {
            if (index)
                *index = i;
            return element;
        }
    }
    return nullptr;
}

TJSONArray* ArrayMemberFor(TJSONObject* object, QByteArrayView name)
{
    TJSONArray* array = nullptr;
    if (GetJSONArray(object, name, array))
        return array;
    auto made = std::make_unique<TJSONArray>();
    // The address is taken before ownership moves into the object; moving the unique_ptr leaves
    // the array where it is, so the pointer stays good.
    array = made.get();
    SetJSONValue(object, name, std::move(made), true);
    return array;
}

// The field of a section as the readers find it: the first section of that name, then its
// first field of that name; nullptr when either is missing.
const TJSONObject* ReadableField(const TJSONObject* details, QByteArrayView section, QByteArrayView field)
{
    // Only the first section of that name is searched: if it lacks the field, a later section of
    // the same name is not tried. A missing section goes on as nullptr, which FindByAsciiName
    // answers with nullptr.
    const TJSONObject* found = FindByAsciiName(details, "sections", "name", section);
    return FindByAsciiName(found, "fields", "n", field);
}

const TJSONObject* ReadableValueObject(const TJSONObject* details, QByteArrayView section,
                                       QByteArrayView field)
{
    return ReadJSONObject(ReadableField(details, section, field), "v");
}

// The first web-form field designated so with a value that is not empty.
QStringView DesignatedValue(const TJSONObject* details, QByteArrayView designation)
{
    const TJSONArray* fields = nullptr;
    if (!GetJSONArray(details, "fields", fields))
        return {};
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const TJSONObject* field = nullptr;
        if (!GetJSONArrayObject(fields, i, field) ||
            !SameAscii(ReadJSONString(field, "designation"), designation))
            continue;
        // An empty field does not end the search. With two fields of the same designation, the
        // first empty and the second "anna", the result is "anna".
        const QStringView value = StringMemberView(field, "value");
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool TextHoldsLine(QStringView text, QStringView line)
{
    // Settles a text of one line without splitting it. An empty line also matches an empty text
    // here, which is why AddTag and AddUrl turn empty input away first.
    if (SameUserText(text, line))
        return true;
    if (!text.contains(u'\n'))
        return false;
    for (QStringView part : text.tokenize(u'\n')) {
        // Text with Windows line ends splits into parts that keep their "\r": "a\r\nb" gives "a\r"
        // and "b", and "a" is found only once that is cut off.
        if (part.endsWith(u'\r'))
            part.chop(1);
        if (SameUserText(part, line))
            return true;
    }
    return false;
}

// Puts the line break between lines only: adding "work" to an empty text gives "work", and adding
// "home" then gives "work\nhome".
void AppendLine(QString& text, QStringView line)
{
    if (!text.isEmpty())
        text += u'\n';
    text += line;
}

// Birth (or, where the file system keeps none, last-write) and last-write time of a file, Unix
// seconds; 0 when the file cannot be read.
qint64 FileTime(const QString& path, bool birth)
{
    // The word struct is needed because the function statx has the same name; the empty braces
    // zero the record.
    struct statx st
    {
    };
    const QByteArray name = QFile::encodeName(path);
    // With flags 0 a symbolic link is followed, so the times are those of its target. A folder or
    // device counts as unreadable and gives 0.
    if (statx(AT_FDCWD, name.constData(), 0, STATX_BTIME | STATX_MTIME, &st) != 0 || !S_ISREG(st.stx_mode))
        return 0;
    // The returned mask tells whether the file system supplied a birth time; without this test a
    // missing one could be taken for a real time.
    if (birth && (st.stx_mask & STATX_BTIME))
        return st.stx_btime.tv_sec;
    return st.stx_mtime.tv_sec;
}

} // namespace

// Meant to run before keys are derived, since the time that takes grows with the rounds. A count
// equal to kMaxKeyIterations passes; one more throws.
void CheckKeyIterations(int iterations)
{
    if (iterations > kMaxKeyIterations)
        throw ELockmere(TranslateFormat(
            LM_TR_NOOP(
                "The vault's keys ask for %s key-derivation rounds, more than the %s this program accepts. "
                "The vault is not unlocked."),
            {QString::number(iterations), QString::number(kMaxKeyIterations)}));
}

// ---- overview record ----

const TLmOverview& EmptyOverview()
{
    // Made once on the first call and kept until the program ends, so callers may hold the
    // reference.
    static const TLmOverview empty;
    return empty;
}

// Assigns the whole record, so a member added to TLmOverview later is reset too without a change
// here.
void ClearOverview(TLmOverview& overview)
{
    overview = EmptyOverview();
}

// Derived from Location on first need and then kept. Code that changes Location afterwards must
// also clear LocationKey, or the old key is still returned.
QString TLmOverview::GetLocationKey()
{
    if (LocationKey.isEmpty() && !Location.isEmpty())
        LocationKey = GetDomainOfURL(Location);
    return LocationKey;
}

bool TLmOverview::HasTag(QStringView tag) const
{
    return TextHoldsLine(Tags, tag);
}

void TLmOverview::AddTag(QStringView tag)
{
    // A tag differing only in case counts as present: after "Work", adding "work" changes nothing.
    if (tag.isEmpty() || HasTag(tag))
        return;
    AppendLine(Tags, tag);
}

// Fills an empty Url from Location and keeps it there, so the call can change the record.
QString TLmOverview::GetUrl()
{
    if (Url.isEmpty())
        Url = Location;
    return Url;
}

bool TLmOverview::HasUrl(QStringView url)
{
    // Called for its effect on Url: an item with only a Location must have it in the list before
    // the list is searched.
    GetUrl();
    return TextHoldsLine(Url, url);
}

void TLmOverview::AddUrl(QStringView url)
{
    if (url.isEmpty())
        return;
    // HasUrl must run before the append, as it first copies Location into an empty Url. With
    // Location "a" and no Url, adding "b" gives "a\nb"; appending first would lose "a" from the
    // list.
    if (!HasUrl(url))
        AppendLine(Url, url);
    // Done even when the list already held the URL, so a record without a Location gets one either
    // way.
    if (Location.isEmpty())
        Location = url.toString();
}

// ---- sections and fields of the details ----

TJSONObject* TFields4::SectionFor(TJSONObject* details, const TLmSectionInfo& section)
{
    // Sections are matched here by title, while ReadableField looks them up by name; a section
    // made here gets both from the same TLmSectionInfo.
    TJSONArray* sections = ArrayMemberFor(details, "sections");
    for (qsizetype i = 0; i < sections->Count(); ++i) {
        TJSONObject* element = nullptr;
        if (GetJSONArrayObject(sections, i, element) &&
            SameUserText(ReadJSONWideString(element, "title"), section.Title))
            return element;
    }
    auto made = std::make_unique<TJSONObject>();
    made->AddPair(std::make_unique<TJSONPair>("title", true, section.Title));
    made->AddPair(std::make_unique<TJSONPair>("name", true, QString::fromUtf8(section.Name)));
    // The array takes ownership on the next line; the raw pointer stays valid while the section
    // remains in it.
    TJSONObject* result = made.get();
    sections->Add(std::move(made));
    return result;
}

// An existing field is returned as it stands, its kind and title untouched; fieldKind and title
// matter only for a new one. A new field has no "v" until the caller stores it.
TJSONObject* TFields4::FieldFor(TJSONObject* section, int fieldKind, QByteArrayView name, QStringView title)
{
    TJSONArray* fields = ArrayMemberFor(section, "fields");
    const QString wideName = QString::fromUtf8(name);
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        TJSONObject* element = nullptr;
        if (GetJSONArrayObject(fields, i, element) &&
            SameUserText(ReadJSONWideString(element, "n"), wideName))
            return element;
    }
    auto made = std::make_unique<TJSONObject>();
    made->AddPair(std::make_unique<TJSONPair>("k", true, QString::fromLatin1(FieldKindName(fieldKind))));
    made->AddPair(std::make_unique<TJSONPair>("n", true, wideName));
    made->AddPair(std::make_unique<TJSONPair>("t", true, title));
    TJSONObject* result = made.get();
    fields->Add(std::move(made));
    return result;
}

// An object already under "v" is reused, so writing one member leaves its other members in place.
TJSONObject* TFields4::ValueObject(TJSONObject* field)
{
    if (TJSONObject* value = ReadJSONObject(field, "v"))
        return value;
    auto made = std::make_unique<TJSONObject>();
    TJSONObject* result = made.get();
    SetJSONValue(field, "v", std::move(made), true);
    return result;
}

void TKeychainFormat::MemoTexts(std::size_t count, const TTextSource& textOf, TTextMemos& memos)
{
    // Runs textOf for each index and keeps no memo. The calls may run at the same time on several
    // threads, so textOf must not change shared data unguarded.
    ParallelFor(count, [&](std::size_t i) { textOf(i); });
    // One null entry for each text, so callers can still index memos by text number.
    memos.assign(count, nullptr);
}

void TKeychainFormat::SetTextMemo(QByteArrayView, const TTextMemo*) {}

// Answers false and leaves the table untouched, as the two collectors below do with their visitor
// and lists.
bool TKeychainFormat::CollectFavePositions(const QString&, QByteArrayView, QHash<QByteArray, qint64>&)
{
    return false;
}

bool TKeychainFormat::CollectItemReads(const QString&, QByteArrayView, const QSet<QByteArray>&,
                                       const TItemReadVisit&)
{
    return false;
}

bool TKeychainFormat::CollectFolderOverviewsOfAll(int, bool, QHash<QByteArray, TLmOverviews>&,
                                                  QList<QByteArray>&, TLmListMode, QByteArrayView)
{
    return false;
}

QByteArray TKeychainFormat::FolderKey(const QByteArray& folderUuid) const
{
    return folderUuid;
}

void TKeychainFormat::KeepStrengths(const QHash<QByteArray, int>&) {}

// Returns false whatever the message, so a failing method can end with "return Fail(...)".
bool TKeychainFormat::Fail(const QString& message)
{
    m_lastError = message;
    return false;
}

// Call it directly after the failed write: the message is chosen from GetLastError, which another
// system call in between could replace.
bool TKeychainFormat::FailWrite(const QString& path)
{
    if (GetLastError() == ERROR_SHARING_VIOLATION)
        return Fail(Translate("%1 is in use by another program.").arg(path));
    // Both values go into one arg call, which replaces the markers in a single pass; with chained
    // calls a "%2" inside the path would be taken for the second marker.
    if (const QString why = SysErrorMessage(GetLastError()); !why.isEmpty())
        return Fail(Translate("%1 could not be written: %2.").arg(path, why));
    return Fail(Translate("%1 could not be written.").arg(path));
}

bool TKeychainFormat::SupportsKind(int kind)
{
    // Drops everything above the low seven bits before the range test: 129 becomes 1 and is judged
    // as kind 1, and 137 becomes 9 and is refused. LmItemKindCount itself is out of range.
    kind &= 127;
    return kind >= 1 && kind < LmItemKindCount && kind != 9;
}

// ---- field readers ----

QByteArray TKeychainFormat::GetSectionFieldText(const TJSONObject* details, QByteArrayView section,
                                                QByteArrayView field)
{
    return ReadJSONString(ReadableField(details, section, field), "v");
}

QString TKeychainFormat::GetSectionFieldWideText(const TJSONObject* details, QByteArrayView section,
                                                 QByteArrayView field)
{
    return ReadJSONWideString(ReadableField(details, section, field), "v");
}

qint64 TKeychainFormat::GetSectionFieldInt(const TJSONObject* details, QByteArrayView section,
                                           QByteArrayView field)
{
    // The 0 is the fallback, so a stored 0 and a missing value look the same to the caller.
    return ReadJSONInt64(ReadableField(details, section, field), "v", 0);
}

QByteArray TKeychainFormat::GetFieldText(const QByteArray& uuid, QByteArrayView section, QByteArrayView field)
{
    return GetSectionFieldText(DetailsForRead(uuid), section, field);
}

// Looks one level deeper than GetFieldText: section, field, the object under "v", then the member.
// In the argument list member comes before field; both have the same type, so swapped arguments
// still compile.
QByteArray TKeychainFormat::GetFieldMemberText(const QByteArray& uuid, QByteArrayView section,
                                               QByteArrayView member, QByteArrayView field)
{
    return ReadJSONString(ReadableValueObject(DetailsForRead(uuid), section, field), member);
}

QString TKeychainFormat::GetFieldWideText(const QByteArray& uuid, QByteArrayView section,
                                          QByteArrayView field)
{
    return GetSectionFieldWideText(DetailsForRead(uuid), section, field);
}

QString TKeychainFormat::GetFieldMemberWideText(const QByteArray& uuid, QByteArrayView section,
                                                QByteArrayView member, QByteArrayView field)
{
    return ReadJSONWideString(ReadableValueObject(DetailsForRead(uuid), section, field), member);
}

qint64 TKeychainFormat::GetFieldInt64(const QByteArray& uuid, QByteArrayView section, QByteArrayView field)
{
    return GetSectionFieldInt(DetailsForRead(uuid), section, field);
}

// ---- field writers ----

void TKeychainFormat::SetFieldText(int, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                   int fieldKind, QByteArrayView value, QByteArrayView field,
                                   const TLmSectionInfo& section)
{
    // Null when the item has no details; the write is then dropped without a report, as in the
    // other field setters.
    TJSONObject* target = WritableField(DetailsJson(uuid), section, fieldKind, field, title);
    if (!target)
        return;
    // Clearing removes only "v"; the field stays with its kind, name and title. Without
    // clearIfEmpty an empty value is stored as an empty string.
    if (clearIfEmpty && value.isEmpty()) {
        RemoveJSONMember(target, "v");
        return;
    }
    SetJSONString(target, "v", value, true);
    // Matters for a field that existed before, since FieldFor gives the title only to new ones. An
    // empty title leaves the present one alone.
    if (!title.isEmpty())
        SetJSONWideString(target, "t", title, true);
}

void TKeychainFormat::SetFieldWideText(int, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                       int fieldKind, QStringView value, QByteArrayView field,
                                       const TLmSectionInfo& section)
{
    TJSONObject* target = WritableField(DetailsJson(uuid), section, fieldKind, field, title);
    if (!target)
        return;
    if (clearIfEmpty && value.isEmpty()) {
        RemoveJSONMember(target, "v");
        return;
    }
    SetJSONWideString(target, "v", value, true);
    if (!title.isEmpty())
        SetJSONWideString(target, "t", title, true);
}

void TKeychainFormat::SetFieldMemberText(int, const QByteArray& uuid, QStringView title, int fieldKind,
                                         QByteArrayView value, QByteArrayView member, QByteArrayView field,
                                         const TLmSectionInfo& section)
{
    TJSONObject* target = WritableField(DetailsJson(uuid), section, fieldKind, field, title);
    if (!target)
        return;
    // The title is not updated here: it is used only when WritableField has to make the field.
    SetJSONString(TFields4::ValueObject(target), member, value, true);
}

void TKeychainFormat::SetFieldMemberWideText(int, const QByteArray& uuid, QStringView title, int fieldKind,
                                             QStringView value, QByteArrayView member, QByteArrayView field,
                                             const TLmSectionInfo& section)
{
    TJSONObject* target = WritableField(DetailsJson(uuid), section, fieldKind, field, title);
    if (!target)
        return;
    SetJSONWideString(TFields4::ValueObject(target), member, value, true);
}

void TKeychainFormat::SetFieldInt64(int, const QByteArray& uuid, QStringView title, int fieldKind,
                                    qint64 value, QByteArrayView field, const TLmSectionInfo& section)
{
    TJSONObject* target = WritableField(DetailsJson(uuid), section, fieldKind, field, title);
    if (!target)
        return;
    // There is no clearing option for numbers: 0 is stored like any other value.
    SetJSONInt64(target, "v", value);
    if (!title.isEmpty())
        SetJSONWideString(target, "t", title, true);
}

void TKeychainFormat::RemoveDetailsMember(const QByteArray& uuid, QByteArrayView member)
{
    RemoveJSONMember(DetailsJson(uuid), member);
}

void TKeychainFormat::RemoveField(int, const QByteArray& uuid, QByteArrayView field, QByteArrayView section)
{
    // Removal uses the plain finders rather than WritableField, so asking for a field that is not
    // there does not create it. A missing section gives nullptr, which the next search answers as
    // not found.
    TJSONObject* found = FindByUserName(DetailsJson(uuid), "sections", "name", QString::fromUtf8(section));
    qsizetype index = -1;
    if (!FindByAsciiName(found, "fields", "n", field, &index))
        return;
    TJSONArray* fields = nullptr;
    // The index is still right because nothing has changed the array since the search. The section
    // stays even when its last field goes.
    if (GetJSONArray(found, "fields", fields))
        fields->Remove(index);
}

// Drops the whole "fields" array but keeps the section with its name and title; the next write to
// it makes a new array through ArrayMemberFor.
void TKeychainFormat::ClearSectionFields(const QByteArray& uuid, QByteArrayView section)
{
    if (TJSONObject* found =
            FindByUserName(DetailsJson(uuid), "sections", "name", QString::fromUtf8(section)))
        RemoveJSONMember(found, "fields");
}

void TKeychainFormat::RemoveSection(const QByteArray& uuid, QByteArrayView section)
{
    TJSONObject* details = DetailsJson(uuid);
    qsizetype index = -1;
    // Finds the first section of that name only; a second one with the same name stays.
    if (!FindByAsciiName(details, "sections", "name", section, &index))
        return;
    TJSONArray* sections = nullptr;
    if (GetJSONArray(details, "sections", sections))
        sections->Remove(index);
}

// ---- top-level members ----

QByteArray TKeychainFormat::GetItemString(const QByteArray& uuid, QByteArrayView member)
{
    return ReadJSONString(DetailsForRead(uuid), member);
}

QString TKeychainFormat::GetItemWideString(const QByteArray& uuid, QByteArrayView member)
{
    return ReadJSONWideString(DetailsForRead(uuid), member);
}

int TKeychainFormat::GetItemInteger(const QByteArray& uuid, QByteArrayView member)
{
    return ReadJSONInteger(DetailsForRead(uuid), member, 0);
}

bool TKeychainFormat::SetItemString(const QByteArray& uuid, QByteArrayView member, TJSONTextKind kind,
                                    QByteArrayView text)
{
    TJSONObject* details = DetailsJson(uuid);
    // Passes on the result of SetJSONString, while the two setters below answer true as soon as
    // the item has details.
    return details && SetJSONString(details, member, text, true, kind);
}

bool TKeychainFormat::SetItemWideString(const QByteArray& uuid, QByteArrayView member, QStringView text)
{
    TJSONObject* details = DetailsJson(uuid);
    if (!details)
        return false;
    SetJSONWideString(details, member, text, true);
    return true;
}

bool TKeychainFormat::SetItemInteger(const QByteArray& uuid, QByteArrayView member, int value)
{
    TJSONObject* details = DetailsJson(uuid);
    if (!details)
        return false;
    SetJSONInteger(details, member, value);
    return true;
}

// ---- logins ----

QString TKeychainFormat::ItemUsername(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    // The lm:: is needed: inside this method the plain name means the member function, which takes
    // a uuid and hides the free one.
    return lm::ItemUsername(details.get());
}

QString ItemUsername(const TJSONObject* details)
{
    // Copied out because the view ends with the tree, which the member function above frees on
    // return.
    return DesignatedValue(details, "username").toString();
}

ISecureStringW ItemPassword(const TJSONObject* details)
{
    // A filled web-form field goes before the top-level "password" member. The text stays a view
    // into the tree until NewSecureStringW takes it, so no QString copy is made on the way.
    QStringView password = DesignatedValue(details, "password");
    if (password.isEmpty())
        password = StringMemberView(details, "password");
    return NewSecureStringW(password);
}

TPasswordInfo GetPasswordInfo(TKeychainFormat& format, const QByteArray& uuid)
{
    TPasswordInfo info;
    // The tree belongs to this call and is freed on return, so only plain values leave in info.
    // Without details the default info is returned.
    const std::unique_ptr<TJSONObject> details = format.ParseDetails(uuid);
    if (!details)
        return info;
    info.HasPassword = !IsSecureStringEmpty(ItemPassword(details.get()));
    const TJSONArray* history = nullptr;
    if (GetJSONArray(details.get(), "passwordHistory", history)) {
        for (qsizetype i = 0; i < history->Count(); ++i) {
            const TJSONObject* entry = nullptr;
            // Takes the greatest time, so the order of the history does not matter: 100, 300, 200
            // gives 300. An entry without a time reads as 0.
            if (GetJSONArrayObject(history, i, entry))
                info.NewestHistoryTime = std::max(info.NewestHistoryTime, ReadJSONInt64(entry, "time", 0));
        }
    }
    return info;
}

// ---- attachments ----

qint64 TKeychainFormat::AttachmentCreatedAt(const TLmAttachment& attachment)
{
    // The time comes from the file on this disk, not from the attachment's own record, so a copied
    // vault can show when it was copied. A missing file gives 0.
    return FileTime(attachment.Path, true);
}

qint64 TKeychainFormat::AttachmentUpdatedAt(const TLmAttachment& attachment)
{
    return FileTime(attachment.Path, false);
}

QString TKeychainFormat::AttachmentDamage(const TLmAttachment& attachment)
{
    // An empty result means no damage to report. A locked vault is left out first, since failing
    // to open contents then says nothing about the file.
    if (IsLocked() || AttachmentContents(attachment))
        return {};
    return Translate("The attachment %1 cannot be opened: its contents are damaged.")
        .arg(attachment.FileName);
}

int TKeychainFormat::AddAttachmentFiles(const QByteArray& itemUuid, const QStringList& fileNames,
                                        qint64 sizeLimit)
{
    int attached = 0;
    for (const QString& fileName : fileNames) {
        QFile file(fileName);
        // A file that cannot be opened or is too large is skipped and the rest go on; the returned
        // count tells how many were attached. A sizeLimit of 0 or less means no limit.
        if (!file.open(QIODevice::ReadOnly) || (sizeLimit > 0 && file.size() > sizeLimit))
            continue;
        // Read one byte past the limit, so a file that grew since it was measured is still refused.
        QByteArray contents = sizeLimit > 0 ? file.read(sizeLimit + 1) : file.readAll();
        file.close();
        // With a limit of 100, up to 101 bytes are read: 100 fit and 101 are refused. Empty
        // contents are refused too, which also covers a read that gave nothing.
        const bool fits = !contents.isEmpty() && (sizeLimit <= 0 || contents.size() <= sizeLimit);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (fits &&
            AddAttachment(itemUuid, NewUUID().toLatin1(), QFileInfo(fileName).fileName(), now, now, contents))
            ++attached;
        // Reached for refused files as well, so the bytes read are wiped before the next file.
        SecureZero(contents.data(), size_t(contents.size()));
    }
    return attached;
}

// Tells nothing from damage: a null or blank text gives an empty object to save into, while text
// that does not parse gives nullptr.
std::unique_ptr<TJSONObject> ParseDetailsForSave(const ISecureStringA& json)
{
    QByteArrayView text = json ? json->Text().view() : QByteArrayView();
    static constexpr QByteArrayView kByteOrderMark = "\xEF\xBB\xBF";
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test
    // against the blank and be stripped. Blanks and byte order marks go in any order, one mark or
    // one byte each round.
    while (!text.isEmpty() && (quint8(text.front()) <= ' ' || text.startsWith(kByteOrderMark)))
        text = text.sliced(text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 1);
    while (!text.isEmpty() && quint8(text.back()) <= ' ')
        text.chop(1);
    // This return also covers a null json, so the lines below may use it without a check.
    if (text.isEmpty())
        return std::make_unique<TJSONObject>();
    // Starts as Damaged, so the text counts as good only when the parser says so.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    // The trimmed copy is a secure string of its own, wiped when it goes.
    const bool trimmed = text.size() != json->Text().view().size();
    std::unique_ptr<TJSONObject> details =
        ParseJSONObjectSecure(trimmed ? NewSecureStringA(text) : json, &status);
    return status == TJSONParseStatus::Parsed ? std::move(details) : nullptr;
}

bool TKeychainFormat::BeginBatch()
{
    throw ELmNotImpl();
}

bool TKeychainFormat::CommitBatch()
{
    throw ELmNotImpl();
}

void TKeychainFormat::CancelBatch()
{
    throw ELmNotImpl();
}

bool TKeychainFormat::InBatch() const
{
    return false;
}

// When BeginBatch throws, the object never exists and its destructor does not run. When it returns
// false, m_open is false and both Commit and Cancel do nothing.
TKeychainBatch::TKeychainBatch(TKeychainFormat& format) : m_format(format), m_open(format.BeginBatch()) {}

TKeychainBatch::~TKeychainBatch()
{
    try {
        // Does nothing after Commit or an earlier Cancel, so only a batch still open is given up
        // when the scope ends.
        Cancel();
    } catch (...) {
        // A destructor must not raise; a format that cannot cancel has nothing gathered.
    }
}

bool TKeychainBatch::Commit()
{
    if (!m_open)
        return false;
    // Cleared before the call, so a commit that fails or throws is not followed by CancelBatch
    // from the destructor; closing the batch is then up to CommitBatch.
    m_open = false;
    return m_format.CommitBatch();
}

void TKeychainBatch::Cancel()
{
    if (!m_open)
        return;
    m_open = false;
    m_format.CancelBatch();
}

QByteArray Sha256HexLower(QStringView first, QStringView second)
{
    // The two texts are joined with nothing between them and hashed as the bytes WideToAnsi gives;
    // another conversion could change the digest of the same text.
    QByteArray bytes = WideToAnsi(first.toString() + second.toString());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool hashed =
        EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &size, EVP_sha256(), nullptr) == 1;
    // Wiped before the result is looked at, so it happens whether or not the hash succeeded.
    SecureZero(bytes.data(), size_t(bytes.size()));
    // The 32 bytes of the digest become 64 lower-case hex digits; an empty array means the hash
    // failed.
    return hashed ? QByteArray(reinterpret_cast<const char*>(digest), size).toHex() : QByteArray();
}

// The second argument is ignored here, and the age is the one ItemFileAge gives.
qint32 TKeychainFormat::NewItemFileAge(const QByteArray& uuid, qint64)
{
    return ItemFileAge(uuid);
}

QString TKeychainFormat::IconFolder()
{
    QString folder = GetMakerAppDataFolder(false);
    // IconFileIn joins folder and name without a separator, so the folder must end in exactly this
    // slash.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// Expects iconFolder as IconFolder returns it: "/x/" with uuid "AB12" gives "/x/AB12.png". It does
// not look whether the file exists.
QString TKeychainFormat::IconFileIn(const QString& iconFolder, const QByteArray& uuid)
{
    return iconFolder + QString::fromLatin1(uuid) + QStringLiteral(".png");
}

} // namespace lm
