/*
 * Walks an HTML page by searching for class markers in its text, without building a document tree.
 * m_position marks the current record's caption, and the next caption, or the end of the text,
 * bounds the record. Next moves that mark, and GetValue and ReadFields search forward from it,
 * leaving the cutting and decoding of each cell to ElementText.
 */
#include "integration/uImportRoboForm.h"

#include "foundation/uTextHelpers.h"

#include <QFile>

namespace lm {

namespace {

constexpr QStringView kCaption = u"class=caption";
constexpr QStringView kSubcaption = u"class=subcaption";
constexpr QStringView kField = u"class=field";
constexpr QStringView kValue = u"class=wordbreakfield";
constexpr QStringView kNote = u"Note$";

QString DecodeMarkup(QString text)
{
    // Break tags go before &lt; and &gt; are decoded, so an escaped tag stays text. &amp; comes
    // last: "&amp;lt;" gives "&lt;", not "<".
    text.remove(QStringLiteral("<WBR>"));
    text = ReplaceAllText(text, u"<BR>", u"\n");
    text = ReplaceAllText(text, u"&lt;", u"<");
    text = ReplaceAllText(text, u"&gt;", u">");
    text = ReplaceAllText(text, u"&copy;", u"\u00A9");
    text = ReplaceAllText(text, u"&quot;", u"\"");
    return ReplaceAllText(text, u"&amp;", u"&");
}

} // namespace

TLmImportRoboForm::TLmImportRoboForm(const QString& fileName) : TLmImport(fileName)
{
    QFile file(fileName);
    // Just the first 4096 bytes are examined, so a charset declared further down is not noticed.
    if (file.open(QIODevice::ReadOnly))
        m_legacyText = DeclaresLegacyCharset(file.read(4096));
}

void TLmImportRoboForm::Load()
{
    TLmImport::Load();
    if (m_loadError.isEmpty())
        ReadText(m_text);
}

void TLmImportRoboForm::Unload()
{
    m_text.clear();
    m_position = -1;
}

bool TLmImportRoboForm::HasNext()
{
    return m_text.indexOf(kCaption, m_position + 1) >= 0;
}

void TLmImportRoboForm::Next()
{
    const qsizetype next = m_text.indexOf(kCaption, m_position + 1);
    // The end of the text marks that no record is left; GetValue and ReadFields return nothing
    // there.
    m_position = next >= 0 ? next : m_text.size();
}

qsizetype TLmImportRoboForm::NextCaption() const
{
    const qsizetype next = m_text.indexOf(kCaption, m_position + 1);
    return next >= 0 ? next : m_text.size();
}

qsizetype TLmImportRoboForm::FindInRecord(QStringView marker, qsizetype from) const
{
    const qsizetype found = m_text.indexOf(marker, from);
    return found >= 0 && found < NextCaption() ? found : -1;
}

QString TLmImportRoboForm::ElementText(qsizetype position) const
{
    // The position lies inside the opening tag, so the next ">" ends that tag, and the text runs
    // to the first "</": "class=field>User</TD>" gives "User".
    const qsizetype open = m_text.indexOf(u'>', position);
    if (position < 0 || open < 0)
        return {};
    const qsizetype close = m_text.indexOf(u"</", open + 1);
    const qsizetype end = close >= 0 ? close : m_text.size();
    return DecodeMarkup(m_text.mid(open + 1, end - open - 1));
}

QString TLmImportRoboForm::GetValue(int code)
{
    if (m_position < 0 || m_position >= m_text.size())
        return {};
    switch (code) {
    case vcTitle:
    case vcFolder: {
        const QString caption = ElementText(m_position);
        // The last backslash parts folder from title: "Work\Mail\Box" gives title "Box" and folder
        // "Work\Mail".
        const qsizetype slash = caption.lastIndexOf(u'\\');
        if (code == vcTitle)
            return slash >= 0 ? caption.mid(slash + 1) : caption;
        return slash >= 0 ? caption.left(slash) : QString();
    }
    case vcURL: {
        const qsizetype sub = FindInRecord(kSubcaption, m_position + 1);
        return sub >= 0 ? ElementText(sub) : QString();
    }
    case vcNotes: {
        const qsizetype note = FindInRecord(kNote, m_position + 1);
        const qsizetype value = note >= 0 ? FindInRecord(kValue, note) : -1;
        return value >= 0 ? ElementText(value) : QString();
    }
    default:
        return {};
    }
}

void TLmImportRoboForm::ReadFields(TLmImportFields& fields)
{
    fields.clear();
    if (m_position < 0 || m_position >= m_text.size())
        return;
    // Names and values are paired in order of appearance, and a pair that reaches the next caption
    // belongs to another record.
    const qsizetype limit = NextCaption();
    qsizetype from = m_position + 1;
    for (;;) {
        const qsizetype name = m_text.indexOf(kField, from);
        const qsizetype value = m_text.indexOf(kValue, from);
        if (name < 0 || value < 0 || name >= limit || value >= limit)
            break;
        const QString fieldName = ElementText(name);
        if (fieldName != kNote)
            fields.append({fieldName, ElementText(value), 0});
        // Going on after the later of the two markers keeps either cell from being paired again.
        from = std::max(name, value) + 1;
    }
    if (fields.isEmpty())
        return;
    if (fields.size() == 1) {
        fields[0].Designation = 2;
        return;
    }
    qsizetype password = -1;
    for (qsizetype i = 0; i < fields.size() && password < 0; ++i) {
        const QString lower = fields[i].Name.toLower();
        if (lower.startsWith(u"pass") || lower.contains(u"password"))
            password = i;
    }
    // With no telling name the second field is taken as the password and the one before it as the
    // user name: "Login", "Secret", "Pin" give user 0 and password 1.
    if (password < 0)
        password = 1;
    fields[password].Designation = 2;
    qsizetype user = -1;
    for (qsizetype i = 0; i < fields.size() && user < 0; ++i) {
        const QString lower = fields[i].Name.toLower();
        if (i != password && (lower.startsWith(u"user") || lower.contains(u"username")))
            user = i;
    }
    // A password in first place has no field before it, so without a user-like name no field is
    // marked as user name.
    if (user < 0 && password > 0)
        user = password - 1;
    if (user >= 0)
        fields[user].Designation = 1;
}

} // namespace lm
