#include "integration/uImportSource.h"

#include "foundation/uTranslate.h"
#include "integration/uImport.h"
#include "integration/uImportLMIF.h"
#include "shell/fColumns.h"
#include "shell/fErrorDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace lm {

namespace {

class TReaderSource : public ILmImportSource
{
  public:
    TReaderSource(std::unique_ptr<TLmCustomImport> reader, bool interchange)
        : m_reader(std::move(reader)), m_interchange(interchange)
    {
    }
    ~TReaderSource() override
    {
        if (m_loaded)
            m_reader->Unload();
    }

    bool Load()
    {
        if (m_interchange)
            return true;
        m_reader->Load();
        m_loaded = true;
        return m_reader->LoadError().isEmpty();
    }
    QString LoadError() const { return m_reader->LoadError(); }

    bool IsInterchange() const override { return m_interchange; }
    QString FileName() const override { return m_reader->FileName(); }
    QStringList Skipped() const override { return m_reader->Skipped(); }

    bool ReadRecord(TLmImportLogin& record) override
    {
        TLmImportNode node;
        if (!m_reader->ReadRecord(node))
            return false;
        // A delimited file's header row names the columns; it is no record.
        if (m_reader->IsFirstRow() && !m_reader->ReadRecord(node))
            return false;
        record.Trashed = node.Trashed;
        record.Title = node.Title;
        record.URL = node.URL;
        record.Notes = node.Notes;
        record.Fields = node.Fields;
        record.Folders = node.Folders;
        record.Attachments = node.Attachments;
        return true;
    }

  private:
    std::unique_ptr<TLmCustomImport> m_reader;
    bool m_interchange;
    bool m_loaded = false;
};

// The column dialog over a delimited file; false when cancelled.
bool ChooseColumns(QWidget* owner, TLmColumnImport& reader)
{
    TFrmColumns dialog(owner);
    QStringList names;
    for (const TLmImportColumn& column : reader.Columns())
        names << column.Text;
    dialog.SetColumnNames(names);
    if (dialog.ShowModal() != mrOk)
        return false;
    for (QComboBox* list : dialog.Lists()) {
        const int role = list->property("tag").toInt();
        const int index = list->currentIndex();
        if (role != 0 && index >= 0 && index < reader.Columns().size())
            reader.Columns()[index].Kind = quint8(role);
    }
    if (dialog.chkSeparator->isChecked() && !dialog.edtSeparator->text().isEmpty())
        reader.SetFolderSeparator(dialog.edtSeparator->text().at(0));
    return true;
}

} // namespace

QStringList ImportFiltersForDialog()
{
    QStringList masks;
    for (TLmImportClass cls : GetImportClasses())
        masks << cls->GetMask();
    QStringList filters{TranslateFormat("All formats (%s)", {masks.join(u';').replace(u';', u' ')})};
    return filters + ImportDialogFilters();
}

std::unique_ptr<ILmImportSource> OpenImportSource(QWidget* owner, const QString& file, int filterIndex)
{
    const std::vector<TLmImportClass>& classes = GetImportClasses();
    TLmImportClass cls = nullptr;
    if (filterIndex <= 1)
        cls = FindImportClass(QStringLiteral("*.") + QFileInfo(file).suffix());
    else if (size_t(filterIndex - 2) < classes.size())
        cls = classes[size_t(filterIndex - 2)];
    if (!cls)
        return nullptr;
    std::unique_ptr<TLmCustomImport> reader = cls->Create(file);
    const bool interchange = dynamic_cast<TLmImportLMIF*>(reader.get()) != nullptr;
    if (auto* columns = dynamic_cast<TLmColumnImport*>(reader.get());
        columns && !ChooseColumns(owner, *columns))
        return nullptr;
    auto source = std::make_unique<TReaderSource>(std::move(reader), interchange);
    if (!source->Load()) {
        ShowErrorDialog(owner, source->LoadError());
        return nullptr;
    }
    return source;
}

} // namespace lm
