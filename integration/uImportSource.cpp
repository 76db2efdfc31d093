#include "integration/uImportSource.h"

#include "foundation/uTranslate.h"
#include "integration/uImport.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "platform/vcl/VclModal.h"
#include "shell/fColumns.h"
#include "shell/fErrorDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace lm {

namespace {

// Whether text that is not UTF-8 is to be read in the legacy code page.
bool AskLegacyText(QWidget* owner, const QString& problem)
{
    QMessageBox box(QMessageBox::Question, Translate("Import"),
                    problem + u' ' + Translate("Read it as Western European (CP1252) text?"),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setObjectName(QStringLiteral("MsgImportEncoding"));
    box.setDefaultButton(QMessageBox::No);
    return ModalExec(TLoopSite::ImportLegacyText, box) == QMessageBox::Yes;
}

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

    bool Load(QWidget* owner)
    {
        if (m_interchange)
            return true;
        m_reader->Load();
        m_loaded = true;
        auto* csv = dynamic_cast<TLmImportCSV*>(m_reader.get());
        if (csv && csv->NotUtf8() && AskLegacyText(owner, m_reader->LoadError())) {
            csv->SetLegacyText(true);
            m_reader->Load();
        }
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
    if (dialog.ShowModal(TLoopSite::ImportColumns) != mrOk)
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
    if (const QString problem = ImportFileProblem(file, cls); !problem.isEmpty()) {
        ShowErrorDialog(owner, problem);
        return nullptr;
    }
    std::unique_ptr<TLmCustomImport> reader = cls->Create(file);
    const bool interchange = dynamic_cast<TLmImportLMIF*>(reader.get()) != nullptr;
    if (auto* columns = dynamic_cast<TLmColumnImport*>(reader.get())) {
        if (columns->Columns().isEmpty()) {
            ShowErrorDialog(owner,
                            TranslateFormat("\"%s\" holds no header line naming its columns; nothing was "
                                            "imported.",
                                            {QFileInfo(file).fileName()}));
            return nullptr;
        }
        if (!ChooseColumns(owner, *columns))
            return nullptr;
    }
    auto source = std::make_unique<TReaderSource>(std::move(reader), interchange);
    if (!source->Load(owner)) {
        ShowErrorDialog(owner, source->LoadError());
        return nullptr;
    }
    return source;
}

} // namespace lm
