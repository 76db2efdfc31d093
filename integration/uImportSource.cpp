#include "integration/uImportSource.h"

#include "foundation/uSecureString.h"
#include "foundation/uTranslate.h"
#include "integration/uImport.h"
#include "integration/uImportCSV.h"
#include "integration/uImportLMIF.h"
#include "platform/vcl/VclModal.h"
#include "shell/fColumns.h"
#include "shell/fErrorDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace lm {

namespace {

enum class TLegacyAnswer { Yes, No, Closed };

// Notes that a window was closed rather than answered: by its close box, or by a lock that ends
// the open windows.
class TCloseWatch : public QObject
{
  public:
    bool Closed = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Closed = Closed || event->type() == QEvent::Close;
        return QObject::eventFilter(watched, event);
    }
};

// Whether text that is not UTF-8 is to be read in the legacy code page; `problem` names the file,
// the line and the bytes of the first fault. Closed when the box went without an answer (its
// close box, or a lock that ends it).
TLegacyAnswer AskLegacyText(QWidget* owner, const QString& problem)
{
    QMessageBox box(QMessageBox::Question, Translate("Import"),
                    problem + u' ' + Translate("Read it as Western European (CP1252) text?"),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setObjectName(QStringLiteral("MsgImportEncoding"));
    box.setDefaultButton(QMessageBox::No);
    TCloseWatch watch;
    box.installEventFilter(&watch);
    const int answer = ModalExec(TLoopSite::ImportLegacyText, box);
    if (watch.Closed || !box.clickedButton())
        return TLegacyAnswer::Closed;
    return answer == QMessageBox::Yes ? TLegacyAnswer::Yes : TLegacyAnswer::No;
}

// The file's text checked before any window of the import shows it: a fault of its encoding or
// a NUL refuses it, bytes that are not UTF-8 are read in the legacy code page once the user
// agrees. False, the reason shown, when the file is not imported.
bool AgreeOnText(QWidget* owner, TLmCustomImport& reader)
{
    if (reader.LegacyText())
        return true;
    QFile file(reader.FileName());
    if (!file.open(QIODevice::ReadOnly)) {
        ShowErrorDialog(owner,
                        TranslateFormat("Cannot open \"%s\": %s.", {reader.FileName(), file.errorString()}));
        return false;
    }
    QByteArray bytes = file.readAll();
    const TImportText probe = ProbeImportFile(bytes);
    SecureZero(bytes.data(), size_t(bytes.size()));
    if (probe.Status == itsText)
        return true;
    const QString problem = ImportTextError(reader.FileName(), probe);
    if (probe.Status != itsNotUtf8) {
        ShowErrorDialog(owner, problem);
        return false;
    }
    const TLegacyAnswer answer = AskLegacyText(owner, problem);
    if (answer == TLegacyAnswer::No)
        ShowErrorDialog(owner, problem + u' ' + Translate("Nothing was imported."));
    if (answer != TLegacyAnswer::Yes)
        return false;
    reader.SetLegacyText(true);
    return true;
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

    bool Load()
    {
        m_reader->Load();
        m_loaded = true;
        return m_reader->LoadError().isEmpty();
    }
    QString LoadError() const { return m_reader->LoadError(); }

    bool IsInterchange() const override { return m_interchange; }
    QString FileName() const override { return m_reader->FileName(); }
    QStringList Skipped() const override { return m_reader->Skipped(); }
    QByteArray InterchangeText() const override
    {
        const auto* lmif = dynamic_cast<const TLmImportLMIF*>(m_reader.get());
        return lmif ? lmif->Utf8Text() : QByteArray();
    }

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
        record.Changed = node.Changed;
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
    // "All formats" leaves the reader to the file's name, and then to its content.
    const TLmImportClass chosen = filterIndex >= 2 && size_t(filterIndex - 2) < classes.size()
                                      ? classes[size_t(filterIndex - 2)]
                                      : nullptr;
    QString problem;
    const TLmImportClass cls = ChooseImportClass(file, chosen, problem);
    if (!cls) {
        ShowErrorDialog(owner, problem);
        return nullptr;
    }
    std::unique_ptr<TLmCustomImport> reader = cls->Create(file);
    if (!AgreeOnText(owner, *reader))
        return nullptr;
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
    if (!source->Load()) {
        ShowErrorDialog(owner, source->LoadError());
        return nullptr;
    }
    return source;
}

} // namespace lm
