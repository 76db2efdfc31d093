/*
 * Picks a reader for an import file and turns the file's rows or entries into uniform record
 * nodes. A candidate file passes the size limit, then a look at its leading bytes, and only then
 * is matched to a reader class from a fixed table. A reader is loaded first, which resets its
 * state and decodes the text, and then gives one node for each ReadRecord call until it returns
 * false. The two ReadRecord versions differ in their source: value codes in one, user-mapped
 * columns in the other.
 */
#include "integration/uImport.h"

#include "foundation/uSecureString.h"
#include "foundation/uTranslate.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "integration/uImportRoboForm.h"

#include <QFile>
#include <QFileInfo>

namespace lm {

QString DecodeImportText(QByteArrayView bytes)
{
    return DecodeImportFile(bytes, true).Text;
}

bool DecodeImportBytes(QByteArrayView bytes, bool legacy, QString& text)
{
    // The decoded text is handed over even when the status reports a fault, so callers must check
    // the result before using it.
    TImportText decoded = DecodeImportFile(bytes, legacy);
    text = std::move(decoded.Text);
    return decoded.Status == itsText;
}

namespace {

QString KindNoun(TLmImportClass cls)
{
    const QByteArrayView name(cls->Name);
    if (name == "TLmImportLMIF")
        return Translate("a Lockmere Interchange File");
    if (name == "TLmImportRoboForm")
        return Translate("a RoboForm Passcards export");
    return Translate("delimited text");
}

// Matches on the class name, with plain text for any name not listed. A new reader of another
// content needs a case here and in KindNoun, or its files would be judged as delimited text.
TImportContent ExpectedContent(TLmImportClass cls)
{
    const QByteArrayView name(cls->Name);
    return name == "TLmImportLMIF"       ? TImportContent::Interchange
           : name == "TLmImportRoboForm" ? TImportContent::Html
                                         : TImportContent::Text;
}

QString ContentNoun(TImportContent content)
{
    switch (content) {
    case TImportContent::Html:
        return Translate("an HTML page");
    case TImportContent::Interchange:
        return Translate("a Lockmere Interchange File");
    default:
        return Translate("plain text");
    }
}

} // namespace

TLmImportClass ChooseImportClass(const QString& fileName, TLmImportClass chosen, QString& problem)
{
    const QString name = QFileInfo(fileName).fileName();
    problem = ImportFileSizeError(fileName);
    if (!problem.isEmpty())
        return nullptr;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = TranslateFormat("Cannot open \"%s\": %s.", {fileName, file.errorString()});
        return nullptr;
    }
    // Only the first 64 KiB are read to judge the content, so a large file costs little at this
    // stage.
    const TImportContent content = SniffImportContent(file.read(64 * 1024));
    if (IsForeignContent(content)) {
        problem = ForeignFileMessage(fileName, content);
        return nullptr;
    }
    // A class the user chose wins over the extension. The extension is looked up as a mask, so
    // "data.csv" searches the filter entries for "*.csv".
    TLmImportClass cls =
        chosen ? chosen : FindImportClass(QStringLiteral("*.") + QFileInfo(fileName).suffix());
    if (!cls)
        for (TLmImportClass candidate : GetImportClasses())
            if (ExpectedContent(candidate) == content)
                cls = candidate;
    // The content has the last word, even over an explicit choice: an HTML page opened with the
    // delimited text reader is refused with a message naming both kinds.
    if (content == ExpectedContent(cls))
        return cls;
    problem = TranslateFormat("\"%s\" is %s, not %s; nothing was imported.",
                              {name, ContentNoun(content), KindNoun(cls)});
    return nullptr;
}

QString ImportFileProblem(const QString& fileName, TLmImportClass cls)
{
    QString problem;
    ChooseImportClass(fileName, cls, problem);
    return problem;
}

QString ImportFileSizeError(const QString& fileName)
{
    const QFileInfo info(fileName);
    // A missing file gives no message here, since opening it reports that. A file of exactly 512
    // MiB still passes.
    if (info.exists() && info.size() > kMaxImportFileSize)
        return TranslateFormat("\"%s\" is too large to import (more than %s MiB).",
                               {info.fileName(), QString::number(kMaxImportFileSize / (1024 * 1024))});
    return {};
}

QString ReadTextFileUtf8(const QString& fileName)
{
    QFile file(fileName);
    if (!ImportFileSizeError(fileName).isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return DecodeImportText(file.readAll());
}

void TLmCustomImport::Load()
{
    // Unload is virtual, so a derived reader's old records go before the new load. A derived Load
    // calls this first and must stop if it leaves a load error. The legacy text choice is kept, so
    // a reload can use it.
    Unload();
    m_skipped.clear();
    m_notUtf8 = false;
    m_loadError = ImportFileSizeError(m_fileName);
}

bool TLmCustomImport::ReadText(QString& text)
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = TranslateFormat("Cannot open \"%s\": %s.",
                                      {QFileInfo(m_fileName).fileName(), file.errorString()});
        return false;
    }
    QByteArray bytes = file.readAll();
    TImportText decoded = DecodeImportFile(bytes, m_legacyText);
    // The file's passwords are not left behind in the freed bytes.
    SecureZero(bytes.data(), size_t(bytes.size()));
    // The bytes are wiped before this check, so a refused file's contents are cleared too. On
    // failure the caller's text is untouched, and m_notUtf8 tells a wrong encoding from other
    // faults so that a legacy reading can be offered.
    if (decoded.Status != itsText) {
        m_notUtf8 = decoded.Status == itsNotUtf8;
        m_loadError = ImportTextError(m_fileName, decoded);
        return false;
    }
    text = std::move(decoded.Text);
    return true;
}

bool TLmImport::ReadRecord(TLmImportNode& node)
{
    // Clearing first means that the call which returns false also leaves an empty node, with
    // nothing from the previous record.
    node.Clear();
    if (!HasNext())
        return false;
    Next();
    ReadFields(node.Fields);
    node.Trashed = IsTrashed();
    node.Title = GetValue(vcTitle);
    const QString folder = GetValue(vcFolder);
    if (!folder.isEmpty())
        node.Folders = QStringList{folder};
    node.URL = GetValue(vcURL);
    node.Notes = GetValue(vcNotes);
    return true;
}

int TLmColumnImport::ColumnOfKind(quint8 kind) const
{
    // When two columns are mapped to the same kind, the leftmost is used and the other is ignored.
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].Kind == kind)
            return int(i);
    return -1;
}

bool TLmColumnImport::ReadRecord(TLmImportNode& node)
{
    node.Clear();
    if (!HasNext())
        return false;
    Next();
    if (const int title = ColumnOfKind(ickTitle); title >= 0) {
        node.Title = GetColumnText(title, false);
        // With a backslash as separator, "Work\Mail\Acme" gives the title "Acme" and the folders
        // "Mail", "Work": the loop runs backwards because the node lists the innermost folder
        // first. Folder names are trimmed, the title is not.
        if (!m_separator.isNull() && node.Title.contains(m_separator)) {
            QStringList parts = node.Title.split(m_separator);
            node.Title = parts.takeLast();
            for (qsizetype i = parts.size() - 1; i >= 0; --i)
                node.Folders << parts[i].trimmed();
        }
    }
    if (const int url = ColumnOfKind(ickURL); url >= 0)
        node.URL = GetColumnText(url, false);
    // Notes may span lines, so they are read with real line breaks and need no check in
    // NoteKeptLineBreaks.
    if (const int notes = ColumnOfKind(ickNotes); notes >= 0)
        node.Notes = GetColumnText(notes, true);
    // An unmapped value column adds no field, while a mapped but empty one adds a field with an
    // empty value. The default name stands in when the name column is unmapped or blank in this
    // row.
    const auto addField = [&](quint8 valueKind, quint8 nameKind, const char* defaultName,
                              quint8 designation) {
        const int value = ColumnOfKind(valueKind);
        if (value < 0)
            return;
        const int nameColumn = ColumnOfKind(nameKind);
        QString name = nameColumn >= 0 ? GetColumnText(nameColumn, false) : QString();
        if (name.isEmpty())
            name = QString::fromLatin1(defaultName);
        node.Fields.append({name, GetColumnText(value, false), designation});
    };
    addField(ickUserName, ickUserNameFieldName, "username", 1);
    addField(ickPassword, ickPasswordFieldName, "password", 2);
    NoteKeptLineBreaks(node);
    return true;
}

void TLmColumnImport::NoteKeptLineBreaks(TLmImportNode& node)
{
    // Single-line values keep a line break as the two characters that name it: the user hears
    // where, since the value is no longer what the file held.
    QStringList where;
    const auto check = [&](quint8 kind, const char* noun) {
        const int column = ColumnOfKind(kind);
        if (column < 0)
            return;
        const QString kept = GetColumnText(column, false);
        // Comparing both readings tells a replaced break from text that held those characters
        // already: "C:\new" reads the same either way and is not reported.
        if ((kept.contains(u"\\n") || kept.contains(u"\\r")) && kept != GetColumnText(column, true))
            where << Translate(noun).toLower();
    };
    check(ickTitle, LM_TR_NOOP("Title"));
    check(ickUserName, LM_TR_NOOP("Username"));
    check(ickPassword, LM_TR_NOOP("Password"));
    if (where.isEmpty())
        return;
    // Taking the last noun off lets three of them read as "title, username and password", while a
    // single one stands alone.
    const QString last = where.takeLast();
    const QString fields =
        where.isEmpty() ? last : TranslateFormat("%s and %s", {where.join(QStringLiteral(", ")), last});
    node.Changed =
        TranslateFormat("%s: the line breaks in its %s became the two characters \\n.", {node.Title, fields});
}

namespace {

template <typename Reader> std::unique_ptr<TLmCustomImport> Make(const QString& fileName)
{
    return std::make_unique<Reader>(fileName);
}

QString Filled(const char* filter, const QString& mask)
{
    // The mask fills both the visible label and the part after the bar, as in "Name
    // (*.a;*.b)|*.a;*.b".
    return TranslateFormat(filter, {mask, mask});
}

// The filter is a function rather than a stored string, so its label is translated at each call
// and not during static initialisation.
const TLmImportClassInfo kCsv{
    "TLmImportCSV", [] { return Filled(LM_TR_NOOP("Delimited text (%s)|%s"), TLmImportCSV::GetMask()); },
    &TLmImportCSV::GetMask, &Make<TLmImportCSV>};
const TLmImportClassInfo kRoboForm{
    "TLmImportRoboForm",
    [] { return Filled(LM_TR_NOOP("RoboForm Passcards export (%s)|%s"), TLmImportRoboForm::GetMask()); },
    &TLmImportRoboForm::GetMask, &Make<TLmImportRoboForm>};
const TLmImportClassInfo kLmif{
    "TLmImportLMIF",
    [] { return Filled(LM_TR_NOOP("Lockmere Interchange Format (%s)|%s"), TLmImportLMIF::GetMask()); },
    &TLmImportLMIF::GetMask, &Make<TLmImportLMIF>};

} // namespace

const std::vector<TLmImportClass>& GetImportClasses()
{
    // This order also sets the indexes from FindImportClassIndex and decides which class wins when
    // a search text fits several entries.
    static const std::vector<TLmImportClass> classes{&kCsv, &kRoboForm, &kLmif};
    return classes;
}

QString DialogFilterOf(const QString& entry)
{
    // An entry without a bar is kept whole, because left() with -1 returns the full string.
    return entry.left(entry.indexOf(u'|')).replace(u';', u' ');
}

int FindImportClassIndex(const QString& filterText)
{
    const QString text = filterText.toLower();
    const std::vector<TLmImportClass>& classes = GetImportClasses();
    for (size_t i = 0; i < classes.size(); ++i) {
        // Both forms are searched because masks are joined by semicolons in the entry but by
        // spaces in the dialog's text. Empty text is contained in every entry and so gives index
        // 0.
        const QString entry = classes[i]->GetFilter();
        // The file dialog hands back its own form of the entry.
        if (entry.toLower().contains(text) || DialogFilterOf(entry).toLower().contains(text))
            return int(i);
    }
    return -1;
}

TLmImportClass FindImportClass(const QString& filterText)
{
    const int index = FindImportClassIndex(filterText);
    return index < 0 ? nullptr : GetImportClasses()[size_t(index)];
}

QStringList ImportDialogFilters()
{
    QStringList filters;
    for (TLmImportClass cls : GetImportClasses())
        filters << DialogFilterOf(cls->GetFilter());
    return filters;
}

} // namespace lm
