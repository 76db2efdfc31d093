/*
 * Holds the decisions of the login forms as functions that take plain values, fields or a writer
 * interface and touch no window. One group chooses what is shown: links, web-form rows and old
 * passwords. The other serves editing, where replaced passwords gather in TPendingHistory until
 * WriteLoginEdits hands them to the writer with the other edits.
 */
#include "ui/uLoginRules.h"

#include "foundation/uHTTP.h"
#include "ui/fNoteEdit.h"
#include "vault/uLoginFields.h"

namespace lm {

QString LoginLinkURL(const QString& url, const QByteArray& loginId, bool ctrlHeld)
{
    if (ctrlHeld || loginId.isEmpty() || !TLmHTTP::IsWebURL(url))
        return url;
    return url + (url.contains(u'?') ? u'&' : u'?') + QStringLiteral("lockmrfill=") +
           QString::fromLatin1(loginId);
}

QStringList ExtraLoginURLs(const QString& location, const QString& urls)
{
    const bool several = urls.contains(u'\n');
    if (!several && urls.compare(location, Qt::CaseInsensitive) == 0)
        return {};
    // Blank lines are dropped and each line is trimmed before it is compared; the location is
    // compared as given.
    QStringList extra;
    for (const QString& line : urls.split(u'\n')) {
        const QString url = line.trimmed();
        if (!url.isEmpty() && url.compare(location, Qt::CaseInsensitive) != 0)
            extra.push_back(url);
    }
    return extra;
}

TWebFormRow WebFormRowOf(const webform::TLmField& field)
{
    if (field.Deleted())
        return TWebFormRow::Hidden;
    switch (field.FieldType()) {
    case ftCheckBox:
        // A check box is listed whatever its value, while the text-like types below need a value
        // that isn't empty.
        return TWebFormRow::CheckBox;
    case ftUnknown:
    case ftText:
    case ftPassword:
    case ftSelect:
        return IsSecureStringEmpty(field.Value()) ? TWebFormRow::Hidden : TWebFormRow::Edit;
    default:
        return TWebFormRow::Hidden;
    }
}

// Returns indexes for GetEntry, not the values. With three entries of which entry 1 is blank, the
// result is 2, 0.
std::vector<int> ShownHistoryEntries(const TLmHistory& history)
{
    std::vector<int> shown;
    for (int i = history.Count() - 1; i >= 0; --i) {
        const ISecureStringW& value = history.GetEntry(i).Value;
        if (value && !value->View().trimmed().isEmpty())
            shown.push_back(i);
    }
    return shown;
}

QString FieldListValue(const webform::TLmField& field, bool concealed)
{
    if (concealed && field.IsPassword())
        return field.Value()->MaskedText();
    return field.Value()->Text();
}

std::vector<webform::TLmField*> TakeDesignation(const std::vector<webform::TLmField*>& fields,
                                                const webform::TLmField* keep)
{
    std::vector<webform::TLmField*> changed;
    // Any number of fields may have no designation, so dNone is never taken from others.
    if (!keep || keep->Designation() == dNone)
        return changed;
    for (webform::TLmField* field : fields)
        if (field && field != keep && !field->Deleted() && field->Designation() == keep->Designation()) {
            field->SetDesignation(dNone);
            changed.push_back(field);
        }
    return changed;
}

// Moving the password designation to or from a field doesn't count, even if its text changed as
// well.
bool ReplacesPassword(TDesignation before, TDesignation after, QStringView oldValue, QStringView newValue)
{
    return before == dPassword && after == dPassword && oldValue != newValue;
}

void TPendingHistory::Add(QStringView oldPassword, qint64 unixTime)
{
    m_entries.push_back({SecureStringWToA(NewSecureStringW(oldPassword)), unixTime});
}

QSize AllowedLoginEditSize(QSize from, QSize to, QSize minimum, bool layoutLocked, bool hasSections)
{
    // Width and height are judged apart, and a refused one keeps its old value. From 400 by 300 to
    // 350 by 500 with a minimum of 380 by 200, the width stays 400; the height becomes 500, or
    // stays 300 if there are sections and no layout lock.
    QSize allowed = from;
    if (to.width() >= minimum.width())
        allowed.setWidth(to.width());
    if (to.height() >= minimum.height() && (layoutLocked || !hasSections))
        allowed.setHeight(to.height());
    return allowed;
}

void WriteLoginEdits(ILoginWriter& writer, const TLoginEdits& edits)
{
    writer.SetTitle(edits.Title);
    writer.SetURLs(edits.URLs.join(u'\n'));
    writer.SetTags(TrimRight(edits.Tags));
    writer.SetNotes(TrimRight(edits.Notes));
    // Writing only on disagreement keeps other stored scopes: with the box ticked, a scope of 1
    // stays 1, and only 3 is replaced by 0.
    if (edits.Display != (writer.GetScope() != 3))
        writer.SetScope(edits.Display ? 0 : 3);
    writer.SetAutoSubmit(edits.AutoSubmit);
    writer.SetAutoType(edits.AutoType);
    writer.SetCtrlA(edits.CtrlA);
    writer.SaveFields();
    if (edits.History)
        for (const TPendingHistory::TEntry& entry : edits.History->Entries())
            writer.AddHistory(entry.Utf8Password, entry.UnixTime);
    writer.ApplySectionEdits();
    // Any value other than 1 or 2 leaves the stored icon alone.
    if (edits.IconChange == 1 || edits.IconChange == 2)
        writer.ApplyIconChange(edits.IconChange);
}

} // namespace lm
