#include "integration/uImport.h"

#include "foundation/uTranslate.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "integration/uImportRoboForm.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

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
