/*
 * Turns lines of JSON text into logins, building a full object only for the current login line and
 * for lines that may hold a wanted folder. Load fills m_lines; HasNext and Next both go through
 * FindNext, which picks login lines by a text match and keeps its answer until the current line
 * moves. Next parses the chosen line into m_record, which the value, field and trash readers then
 * draw on. Folder titles come from an index over the same lines, built at the first request.
 * Unload drops lines, record and index together, because the index holds line numbers.
 */
#include "integration/uImportLMIF.h"

#include "foundation/uJSONParser.h"
#include "foundation/uTextHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>

namespace lm {

namespace {

bool IsLoginLine(const QString& line)
{
    // A tervakeychain record names its type, an lmvault record its category; the markers are
    // matched without regard to case, as the lines are, and with the blanks other writers put
    // around colons.
    static const QRegularExpression marker(
        QStringLiteral(R"re("typename"\s*:\s*"webforms|"category"\s*:\s*"001")re"),
        QRegularExpression::CaseInsensitiveOption);
    // The first marker has no closing quote, so a type name that merely begins with "webforms"
    // matches, while the category must be exactly "001".
    return line.contains(marker);
}

bool IsHexUuid(const QString& text)
{
    if (text.size() != 32)
        return false;
    // Demanding 32 hex digits leaves no room for dots or slashes, so the text can serve as a
    // single folder name; a uuid written with hyphens is refused too.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// A member's text; "null" and "undefined" count as empty.
QString Member(const TJSONObject* object, QByteArrayView name)
{
    return ReadJSONWideString(object, name);
}

// A tervakeychain record keeps its member at the top, an lmvault record in its opened overview.
QString OverviewMember(const TJSONObject* record, QByteArrayView name, QByteArrayView overviewName)
{
    const QString top = Member(record, name);
    return !top.isEmpty() ? top : Member(ReadJSONObject(record, "overview"), overviewName);
}

// The opened details: "secureContents" of a tervakeychain record, "details" of an lmvault one.
const TJSONObject* Contents(const TJSONObject* record)
{
    const TJSONObject* contents = ReadJSONObject(record, "secureContents");
    return contents ? contents : ReadJSONObject(record, "details");
}

} // namespace

QByteArray TLmImportLMIF::ReadStreamText(QIODevice& stream)
{
    const QString text = DecodeImportText(stream.readAll());
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // For example "{", "a":1, and "b":2 and "}" on four lines become {"a":1,"b":2}, while the
        // line feed between a closing "}" and the next "{" stays and separates the records.
        if (c == u'\n') {
            // The test looks at the output, not the input, so a run of line feeds after a comma
            // goes as a whole.
            if (!out.isEmpty() && (out.back() == u',' || out.back() == u'{'))
                continue;
            qsizetype next = i + 1;
            while (next < n && (text[next] == u' ' || text[next] == u'\t'))
                ++next;
            if (next < n && text[next] == u'}')
                continue;
        }
        out += c;
    }
    return out.toUtf8();
}

void TLmImportLMIF::Load()
{
    TLmImport::Load();
    QString text;
    if (!m_loadError.isEmpty() || !ReadText(text))
        return;
    m_lines = text.split(u'\n');
    for (QString& line : m_lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
}

void TLmImportLMIF::Unload()
{
    m_lines.clear();
    m_line = -1;
    // -2 equals no line position, so the next FindNext must scan. Left at -1, it would match the
    // reset m_line and hand out a stored result without looking at the new lines.
    m_scannedFrom = -2;
    m_found = -1;
    m_record.reset();
    m_folderTitles.clear();
    m_uuidLines.clear();
    m_uuidsIndexed = false;
}

qsizetype TLmImportLMIF::FindNext()
{
    // HasNext and the Next after it ask from the same line; answering the second from m_found
    // keeps the skipped titles from being added twice.
    if (m_scannedFrom == m_line)
        return m_found;
    m_scannedFrom = m_line;
    m_found = -1;
    for (qsizetype i = m_line + 1; i < m_lines.size(); ++i) {
        const QString& line = m_lines[i];
        if (!line.startsWith(u'{'))
            continue;
        if (IsLoginLine(line)) {
            m_found = i;
            break;
        }
        // A record that is no login is reported by its title only; one without a title, like a
        // line that does not begin with "{", is passed over silently.
        const QString title = QString::fromUtf8(ExtractJSONMember(line.toUtf8(), "title", true));
        if (!title.isEmpty())
            m_skipped << title;
    }
    return m_found;
}

bool TLmImportLMIF::HasNext()
{
    return FindNext() >= 0;
}

void TLmImportLMIF::Next()
{
    const qsizetype next = FindNext();
    // Past the last login the position becomes the line count and the record null, so a further
    // FindNext has nothing left to scan.
    m_line = next >= 0 ? next : m_lines.size();
    m_record = m_line < m_lines.size() ? ParseJSONObject(m_lines[m_line].toUtf8()) : nullptr;
}

bool TLmImportLMIF::ReadRecord(TLmImportNode& node)
{
    if (!TLmImport::ReadRecord(node))
        return false;
    node.Attachments = AttachmentFiles(Member(m_record.get(), "uuid"));
    return true;
}

bool TLmImportLMIF::IsTrashed()
{
    return Member(m_record.get(), "trashed").compare(u"true", Qt::CaseInsensitive) == 0;
}

QString TLmImportLMIF::GetValue(int code)
{
    const TJSONObject* record = m_record.get();
    switch (code) {
    case vcTitle:
        return OverviewMember(record, "title", "title");
    case vcURL:
        return OverviewMember(record, "location", "url");
    case vcNotes:
        return Member(Contents(record), "notesPlain");
    case vcFolder: {
        // "folderUuid" is tried before "folder"; either holds an identifier, which still has to be
        // resolved to a title.
        QString folder = Member(record, "folderUuid");
        if (folder.isEmpty())
            folder = Member(record, "folder");
        return folder.isEmpty() ? QString() : FolderTitle(folder);
    }
    default:
        return {};
    }
}

QString TLmImportLMIF::FolderTitle(const QString& folderUuid)
{
    // Every uuid member of every record line, indexed once, so that a file of many folders is
    // not searched again for each.
    if (!m_uuidsIndexed) {
        // A flag of its own, rather than a test for an empty index, keeps a file without uuids
        // from being searched at each call.
        m_uuidsIndexed = true;
        // The opening quote belongs to the pattern, so "folderUuid":"..." is not taken for a
        // record's own uuid.
        const QString member = QStringLiteral("\"uuid\":\"");
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const QString& line = m_lines[i];
            if (!line.startsWith(u'{'))
                continue;
            for (qsizetype at = line.indexOf(member, 0, Qt::CaseInsensitive); at >= 0;
                 at = line.indexOf(member, at + 1, Qt::CaseInsensitive)) {
                const qsizetype from = at + member.size();
                const qsizetype to = line.indexOf(u'"', from);
                if (to < 0)
                    break;
                m_uuidLines.insert(line.sliced(from, to - from).toLower(), i);
            }
        }
    }
    const QString key = folderUuid.toLower();
    if (const auto known = m_folderTitles.constFind(key); known != m_folderTitles.cend())
        return *known;
    QString title;
    QList<qsizetype> candidates = m_uuidLines.values(key);
    // The hash promises no file order for equal keys; sorting the line numbers lets the first
    // matching record in the file win.
    std::sort(candidates.begin(), candidates.end());
    for (qsizetype line : std::as_const(candidates)) {
        const std::unique_ptr<TJSONObject> folder = ParseJSONObject(m_lines[line].toUtf8());
        // The index also holds uuids nested deeper in a line, so the parsed record must carry the
        // key as its own top-level member.
        if (folder && Member(folder.get(), "uuid").toLower() == key) {
            title = OverviewMember(folder.get(), "title", "title");
            break;
        }
    }
    // An empty title is stored as well, so a folder that cannot be found is looked up just once.
    m_folderTitles.insert(key, title);
    return title;
}

void TLmImportLMIF::ReadFields(TLmImportFields& fields)
{
    fields.clear();
    const TJSONArray* array = nullptr;
    if (!GetJSONArray(Contents(m_record.get()), "fields", array))
        return;
    for (qsizetype i = 0; i < JSONArrayCount(array); ++i) {
        const TJSONObject* field = nullptr;
        if (!GetJSONArrayObject(array, i, field))
            continue;
        const QString name = Member(field, "name");
        if (name.isEmpty())
            continue;
        const QString designation = Member(field, "designation").toLower();
        // Designation is 1 for the user name, 2 for the password and 0 for other fields, which are
        // still kept under their names.
        fields.append({name, Member(field, "value"),
                       quint8(designation == u"username"   ? 1
                              : designation == u"password" ? 2
                                                           : 0)});
    }
}

QStringList TLmImportLMIF::AttachmentFiles(const QString& uuid) const
{
    // Only an item identifier names a folder, and only files that lie below the attachments
    // folder beside the file are taken: an imported record must not reach any other file.
    if (!IsHexUuid(uuid))
        return {};
    const QString root = QFileInfo(m_fileName).absolutePath() + QStringLiteral("/attachments");
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || rootInfo.isSymLink())
        return {};
    const QString canonicalRoot = rootInfo.canonicalFilePath();
    const QFileInfo folderInfo(root + u'/' + uuid);
    // isDir follows links, hence the separate link test; the canonical parent must then equal the
    // canonical root, so a folder that resolves elsewhere yields no files.
    if (!folderInfo.isDir() || folderInfo.isSymLink() ||
        QFileInfo(folderInfo.canonicalFilePath()).path() != canonicalRoot)
        return {};
    QStringList files;
    const QFileInfoList entries =
        QDir(folderInfo.absoluteFilePath())
            .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isFile() && !entry.isSymLink())
            files << entry.absoluteFilePath();
    return files;
}

} // namespace lm
