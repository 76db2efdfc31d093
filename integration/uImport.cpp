#include "integration/uImport.h"

#include "foundation/uCodePage.h"
#include "foundation/uTranslate.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "integration/uImportRoboForm.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace lm {

QString DecodeImportText(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.sliced(3));
    const bool le = bytes.startsWith("\xFF\xFE");
    if (le || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder(bytes.sliced(2));
    }
    return QString::fromUtf8(bytes);
}

namespace {

// UTF-16 without its mark: text of a Latin script has a zero byte in every other place.
std::optional<QStringConverter::Encoding> UnmarkedUtf16(QByteArrayView bytes)
{
    const qsizetype sample = std::min<qsizetype>(bytes.size() & ~qsizetype(1), 4096);
    if (sample < 4)
        return std::nullopt;
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < sample; i += 2) {
        evenZeros += bytes[i] == 0 ? 1 : 0;
        oddZeros += bytes[i + 1] == 0 ? 1 : 0;
    }
    const qsizetype units = sample / 2;
    if (oddZeros * 10 >= units * 9 && evenZeros == 0)
        return QStringConverter::Utf16LE;
    if (evenZeros * 10 >= units * 9 && oddZeros == 0)
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

} // namespace

TImportTextStatus DecodeImportBytes(QByteArrayView bytes, bool legacy, QString& text)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        text = DecodeImportText(bytes);
        return itsText;
    } else if (const auto utf16 = UnmarkedUtf16(bytes)) {
        text = QStringDecoder(*utf16)(bytes);
        return itsText;
    }
    if (IsValidUtf8(bytes)) {
        text = QString::fromUtf8(bytes);
        return itsText;
    }
    if (!legacy)
        return itsNotUtf8;
    text = AnsiToWide(bytes);
    return itsText;
}

QString ImportTextError(const QString& fileName, TImportTextStatus status)
{
    if (status == itsNotUtf8)
        return TranslateFormat("\"%s\" is not UTF-8 text.", {QFileInfo(fileName).fileName()});
    return {};
}

TImportContent SniffImportContent(QByteArrayView head)
{
    if (head.isEmpty())
        return TImportContent::Empty;
    for (const QByteArrayView magic : {QByteArrayView("PK\x03\x04"), QByteArrayView("PK\x05\x06"),
                                       QByteArrayView("\x1F\x8B"), QByteArrayView("7z\xBC\xAF")})
        if (head.startsWith(magic))
            return TImportContent::Archive;
    for (const QByteArrayView magic :
         {QByteArrayView("\x89PNG"), QByteArrayView("GIF8"), QByteArrayView("\xFF\xD8\xFF"),
          QByteArrayView("%PDF"), QByteArrayView("SQLite format 3")})
        if (head.startsWith(magic))
            return TImportContent::Binary;
    QString text;
    // A character cut at the end of the head is no sign of binary data.
    if (DecodeImportBytes(head, true, text) != itsText)
        return TImportContent::Binary;
    qsizetype controls = 0;
    for (const QChar c : std::as_const(text))
        controls += c < u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != u'\f' ? 1 : 0;
    // One NUL in a value is the reader's to tell; binary data is full of them.
    if (controls * 100 > text.size())
        return TImportContent::Binary;
    const QString start = text.trimmed();
    if (start.isEmpty())
        return TImportContent::Empty;
    // The interchange format's records are objects of a line each, every one with its uuid.
    if (start.startsWith(u'{') && start.section(u'\n', 0, 0).contains(u"\"uuid\""))
        return TImportContent::Interchange;
    const QString lower = start.left(4096).toLower();
    if (lower.startsWith(u'<') || lower.contains(u"<html") || lower.contains(u"<!doctype html"))
        return TImportContent::Html;
    return TImportContent::Text;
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
    case TImportContent::Archive:
        return Translate("a compressed archive (a backup is restored with Restore from Backup)");
    case TImportContent::Binary:
        return Translate("binary data, such as an image or a database");
    default:
        return Translate("plain text");
    }
}

} // namespace

QString ImportFileProblem(const QString& fileName, TLmImportClass cls)
{
    const QString name = QFileInfo(fileName).fileName();
    if (const QString size = ImportFileSizeError(fileName); !size.isEmpty())
        return size;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return TranslateFormat("Cannot open \"%s\": %s.", {fileName, file.errorString()});
    const TImportContent content = SniffImportContent(file.read(64 * 1024));
    if (content == TImportContent::Empty)
        return TranslateFormat("\"%s\" is empty; nothing was imported.", {name});
    if (content == ExpectedContent(cls))
        return {};
    return TranslateFormat("\"%s\" is %s, not %s; nothing was imported.",
                           {name, ContentNoun(content), KindNoun(cls)});
}

QString ImportFileSizeError(const QString& fileName)
{
    const QFileInfo info(fileName);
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
    Unload();
    m_skipped.clear();
    m_loadError = ImportFileSizeError(m_fileName);
}

bool TLmImport::ReadRecord(TLmImportNode& node)
{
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
        if (!m_separator.isNull() && node.Title.contains(m_separator)) {
            QStringList parts = node.Title.split(m_separator);
            node.Title = parts.takeLast();
            for (qsizetype i = parts.size() - 1; i >= 0; --i)
                node.Folders << parts[i].trimmed();
        }
    }
    if (const int url = ColumnOfKind(ickURL); url >= 0)
        node.URL = GetColumnText(url, false);
    if (const int notes = ColumnOfKind(ickNotes); notes >= 0)
        node.Notes = GetColumnText(notes, true);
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
    return true;
}

namespace {

template <typename Reader> std::unique_ptr<TLmCustomImport> Make(const QString& fileName)
{
    return std::make_unique<Reader>(fileName);
}

QString Filled(const char* filter, const QString& mask)
{
    return TranslateFormat(filter, {mask, mask});
}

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
    static const std::vector<TLmImportClass> classes{&kCsv, &kRoboForm, &kLmif};
    return classes;
}

QString DialogFilterOf(const QString& entry)
{
    return entry.left(entry.indexOf(u'|')).replace(u';', u' ');
}

int FindImportClassIndex(const QString& filterText)
{
    const QString text = filterText.toLower();
    const std::vector<TLmImportClass>& classes = GetImportClasses();
    for (size_t i = 0; i < classes.size(); ++i) {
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
