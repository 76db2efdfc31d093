// What the login forms decide without a window: the link a login's URL opens, which URLs show
// as extra links, which web-form fields and old passwords the detail frame lists, the
// exclusive designations and pending history of the editor, its resize rule and the order in
// which it writes a login.
#pragma once

#include "foundation/uConstants.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace lm {

class TLmHistory;
namespace webform {
class TLmField;
}

// A web URL opened without Ctrl gets "?" or "&" and "lockmrfill=<login id>", so that the
// browser extension fills that login; every other URL, and any with Ctrl held, stays.
QString LoginLinkURL(const QString& url, const QByteArray& loginId, bool ctrlHeld);

// The URLs of the list (one a line) that show as links of their own: those that differ from
// the location, letter case ignored; none when the list is that one location.
QStringList ExtraLoginURLs(const QString& location, const QString& urls);

// How the detail frame shows a saved web-form field.
enum class TWebFormRow { Hidden, CheckBox, Edit };
TWebFormRow WebFormRowOf(const webform::TLmField& field);

// The history entries to list, last stored first, blank ones left out.
std::vector<int> ShownHistoryEntries(const TLmHistory& history);

// The web-form field list's masked value: bullets for password fields (by type or by
// designation) while passwords are concealed.
QString FieldListValue(const webform::TLmField& field, bool concealed);

// Gives `keep` its designation alone: every other live field with the same non-zero
// designation gets none. The fields whose designation was taken.
std::vector<webform::TLmField*> TakeDesignation(const std::vector<webform::TLmField*>& fields,
                                                const webform::TLmField* keep);

// Whether an edit of a field replaces the login's password: it was and stays designated
// password and its value changed.
bool ReplacesPassword(TDesignation before, TDesignation after, QStringView oldValue, QStringView newValue);

// The passwords an open edit replaced, kept wiped, until the editor saves or loads again.
class TPendingHistory
{
  public:
    struct TEntry
    {
        ISecureStringA Utf8Password;
        qint64 UnixTime = 0;
    };
    void Add(QStringView oldPassword, qint64 unixTime);
    void Clear() { m_entries.clear(); }
    int Count() const { return int(m_entries.size()); }
    const TEntry& Entry(int index) const { return m_entries.at(size_t(index)); }
    const std::vector<TEntry>& Entries() const { return m_entries; }

  private:
    std::vector<TEntry> m_entries;
};

// The size the login editor takes when asked to go from `from` to `to`: a width of at least
// the minimum, and a height of at least the minimum only while the layout changes it or the
// login has no sections.
QSize AllowedLoginEditSize(QSize from, QSize to, QSize minimum, bool layoutLocked, bool hasSections);

// What the login editor writes, in the order it writes it.
class ILoginWriter
{
  public:
    virtual ~ILoginWriter() = default;
    virtual void SetTitle(const QString& title) = 0;
    virtual void SetURLs(const QString& urls) = 0;
    virtual void SetTags(const QString& tags) = 0;
    virtual void SetNotes(const QString& notes) = 0;
    virtual int GetScope() = 0;
    virtual void SetScope(int scope) = 0;
    virtual void SetAutoSubmit(int index) = 0;
    virtual void SetAutoType(bool on) = 0;
    virtual void SetCtrlA(bool on) = 0;
    virtual void SaveFields() = 0;
    virtual void AddHistory(const ISecureStringA& utf8Password, qint64 unixTime) = 0;
    virtual void ApplySectionEdits() = 0;
    // 1 removes the stored icon, 2 stores the chosen one.
    virtual void ApplyIconChange(int change) = 0;
};

struct TLoginEdits
{
    QString Title;
    QStringList URLs;
    QString Tags;
    QString Notes;
    bool Display = true;
    int AutoSubmit = 0;
    bool AutoType = false;
    bool CtrlA = false;
    const TPendingHistory* History = nullptr;
    int IconChange = 0;
};

// Title, URLs, tags and notes (right-trimmed), scope (changed only when the box disagrees with
// the stored scope: 0 "Always" when ticked, 3 "Never" when not), auto-submit, auto-type and
// Ctrl+A, the fields, the pending history in order, the section edits, then the icon.
void WriteLoginEdits(ILoginWriter& writer, const TLoginEdits& edits);

} // namespace lm
