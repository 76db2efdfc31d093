/*
 * Carries an export from the format window to the finished file. ShowExport takes the facts once,
 * lets the window test each choice against them, and passes the scope on as a pointer, null
 * meaning the whole vault. The delimited path collects logins and then formats them; the
 * interchange path gathers records from the item files and hands their uuids to the attachment
 * writer. Both pick an unlocked target before they collect anything, and both write through
 * WriteOrRaise, so a failed write ends as an exception. The save dialog, retry question, warning
 * and closing message come from the shared Ui() table.
 */
#include "integration/uExport.h"

#include "foundation/uDirectoryWatch.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uTranslate.h"
#include "integration/fExport.h"
#include "integration/uImport.h"
#include "platform/vcl/VclModal.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fProgressDlg.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <memory>

namespace lm {

namespace {

constexpr QByteArrayView kUtf8Mark = "\xEF\xBB\xBF";
constexpr int kInterchangeWarning = 9;

// Zeroes a buffer that held secrets when it goes.
struct TWipeOnExit
{
    // A reference, so the wipe covers the buffer as it stands at scope exit. The buffer must be
    // declared before this object, so that it is still alive when the destructor runs.
    QByteArray& Bytes;
    ~TWipeOnExit()
    {
        if (!Bytes.isEmpty())
            SecureZero(Bytes.data(), size_t(Bytes.size()));
    }
};

// Turns a"b\c into "a\"b\\c", and an empty value into a bare pair of quotes. Delimiters and line
// breaks inside a value pass unchanged, as the quotes enclose them. Going byte by byte cannot
// split a character, since every byte of a multi-byte UTF-8 sequence is 0x80 or above and so never
// equals a quote or backslash.
void AppendQuoted(QByteArray& out, QStringView value)
{
    QByteArray utf8 = value.toUtf8();
    out += '"';
    for (char c : std::as_const(utf8)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    SecureZero(utf8.data(), size_t(utf8.size()));
}

// Exactly 32 hex digits in either case. WriteExportAttachments uses the uuid as a folder name, so
// a value with separators or dots must fail here.
bool IsHexUuid(QByteArrayView uuid)
{
    return uuid.size() == 32 && std::all_of(uuid.begin(), uuid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

QString CountText(const char* text, int count)
{
    return Translate(text).replace(QStringLiteral("%d"), QString::number(count));
}

TLmExportUi DefaultUi()
{
    TLmExportUi ui;
    ui.SaveFileName = [](QWidget* owner, const QString& filter, const QString& extension) {
        QFileDialog dialog(owner, Translate("Export"), QString(), DialogFilterOf(filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(extension);
        return ModalExec(TLoopSite::ExportFile, dialog) == QDialog::Accepted &&
                       !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };
    ui.AskRetry = [](QWidget* owner, const QString& message) {
        return ModalMessage(TLoopSite::ExportError, owner, QMessageBox::Critical,
                            QApplication::applicationDisplayName(), message,
                            QMessageBox::Retry | QMessageBox::Cancel,
                            QMessageBox::Retry) == QMessageBox::Retry;
    };
    ui.WarnUnencrypted = [](QWidget* owner) {
        return ShowAgainMessage(owner, kInterchangeWarning, true, true);
    };
    ui.ShowInformation = [](QWidget* owner, const QString& message) {
        ModalMessage(TLoopSite::ExportInformation, owner, QMessageBox::Information,
                     QApplication::applicationDisplayName(), message);
    };
    return ui;
}

// Built with the defaults on first use and shared by every export after that; SetExportUi assigns
// over it.
TLmExportUi& Ui()
{
    static TLmExportUi ui = DefaultUi();
    return ui;
}

// The chosen file once no other program holds it; empty when cancelled.
QString ChooseTarget(QWidget* owner, const QString& filter, const QString& extension)
{
    const QString file = Ui().SaveFileName(owner, filter, extension);
    if (file.isEmpty())
        return {};
    // The lock is tested again after each Retry. Cancel returns an empty name, which the callers
    // treat like a cancelled save dialog.
    while (IsFileLocked(file))
        if (!Ui().AskRetry(owner,
                           TranslateFormat("Cannot export \"%s\". %s cannot access the file because it "
                                           "is being used by another process.",
                                           {QFileInfo(file).fileName(), QStringLiteral("Lockmere")})))
            return {};
    return file;
}

void WriteOrRaise(const QString& file, QByteArrayView bytes)
{
    if (!WriteExportFile(file, bytes))
        throw ELockmere(TranslateFormat("Cannot write \"%s\".", {file}));
}

} // namespace

void SetExportUi(TLmExportUi ui)
{
    const TLmExportUi defaults = DefaultUi();
    // Each function left unset falls back to its default, so the callers can invoke all four
    // without a test, and passing an empty TLmExportUi restores the defaults.
    Ui() = {ui.SaveFileName ? ui.SaveFileName : defaults.SaveFileName,
            ui.AskRetry ? ui.AskRetry : defaults.AskRetry,
            ui.WarnUnencrypted ? ui.WarnUnencrypted : defaults.WarnUnencrypted,
            ui.ShowInformation ? ui.ShowInformation : defaults.ShowInformation};
}

ISecureStringA DelimitedExportText(const std::vector<TLmExportLogin>& logins, QChar delimiter)
{
    const QByteArray d = QString(delimiter).toUtf8();
    QByteArray out;
    out.reserve(qsizetype(64 + logins.size() * 160));
    out += kUtf8Mark;
    out += "title" + d + "notes" + d + "username" + d + "password" + d + "url";
    for (const TLmExportLogin& login : logins) {
        out += "\r\n";
        AppendQuoted(out, login.Title);
        out += d;
        AppendQuoted(out, login.Notes);
        out += d;
        AppendQuoted(out, login.UserName);
        out += d;
        // A login without a password still gets an empty quoted field, which keeps every row at
        // the five columns of the header.
        AppendQuoted(out, login.Password ? login.Password->View() : QStringView());
        out += d;
        AppendQuoted(out, login.Url);
    }
    return NewSecureStringA(std::move(out));
}

std::vector<TLmExportLogin> CollectExportLogins(TKeychain& vault, const QList<QByteArray>* selected,
                                                const std::function<void(int index)>& progress)
{
    TLmOverviews overviews;
    if (selected) {
        for (const QByteArray& uuid : *selected) {
            TLmOverview overview;
            // Uuids that have no live item, or whose item is of another kind, are dropped
            // silently, so the result may be shorter than the selection. It keeps the selection's
            // order.
            if (vault.FindOverviewByUuid(uuid, overview, lmLive) && overview.Kind == TLmLogin::ClassKind)
                overviews.push_back(overview);
        }
    } else {
        vault.GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, overviews);
    }
    std::vector<TLmExportLogin> logins;
    logins.reserve(overviews.size());
    for (const TLmOverview& overview : overviews) {
        std::unique_ptr<TLmItem> item = CreateItemFromOverview(&vault, overview, false);
        auto* login = dynamic_cast<TLmLogin*>(item.get());
        // The cast also gives null when no item was created, so one test covers both cases.
        if (!login)
            continue;
        // Reports the logins finished so far: 0 before the first, 1 before the second. Skipped
        // items do not advance it.
        if (progress)
            progress(int(logins.size()));
        login->BeginUpdate();
        logins.push_back({login->GetTitle(), login->GetNotes(), login->GetUserName(), login->GetPassword(),
                          login->GetLocation()});
        login->EndUpdate();
    }
    return logins;
}

TLmInterchangeExport InterchangeExportText(TKeychain& vault, const QList<QByteArray>* selected)
{
    TLmInterchangeExport result;
    TCloudKeychainFormat* format = vault.GetFormat();
    QByteArray out;
    // Declared after `out` so that it is destroyed first, also when ExportText raises.
    TWipeOnExit wipe{out};
    out += kUtf8Mark;
    const QString folder = vault.Path() + format->DataFolder();
    // Sorting by name gives the records a steady order; hidden files are taken too.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        const TLmSearchRec rec{file.fileName(), false, file.size()};
        if (!format->IsItemFile(rec, false, true))
            continue;
        QList<QByteArray> uuids;
        int count = 0;
        const ISecureStringA records =
            format->ExportText(ReadFileText(file.absoluteFilePath()), selected, uuids, count);
        if (!records || count == 0)
            continue;
        // Count still holds the total of the earlier files here, so a separator goes only between
        // two blocks of records. Files giving 2, 0 and 3 records produce one separator and a Count
        // of 5.
        if (result.Count > 0)
            out += kLmExportSeparator;
        out += records->Text().view();
        result.Uuids += uuids;
        result.Count += count;
    }
    // Passed as a view, so `out` keeps its bytes until `wipe` clears them on return.
    result.Text = NewSecureStringA(QByteArrayView(out));
    return result;
}

QString SafeAttachmentFileName(const QString& name)
{
    // Both kinds of slash count on every platform: "docs\old/a.txt" gives "a.txt". With no slash,
    // cut is -1 and the whole name is kept; a name ending in a slash leaves nothing and is refused
    // below.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == u"." || last == u"..")
        return {};
    for (QChar c : last)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    return last;
}

int WriteExportAttachments(TKeychain& vault, const QList<QByteArray>& uuids, const QString& exportFile)
{
    TCloudKeychainFormat* format = vault.GetFormat();
    const QString root = QFileInfo(exportFile).absolutePath() + QStringLiteral("/attachments");
    int written = 0;
    for (const QByteArray& uuid : uuids) {
        if (!IsHexUuid(uuid))
            continue;
        TLmAttachments attachments;
        format->GetAttachments(uuid, lmLive, attachments);
        for (const TLmAttachment& attachment : attachments) {
            const QString name = SafeAttachmentFileName(attachment.FileName);
            const ISecureStringA contents = name.isEmpty() ? nullptr : format->AttachmentContents(attachment);
            if (IsSecureStringEmpty(contents))
                continue;
            const QString folder = root + u'/' + QString::fromLatin1(uuid);
            // Reached only with something to write, so items without usable attachments leave no
            // empty folders behind. mkpath also succeeds when the folder exists, as it does from
            // an item's second attachment on.
            if (!QDir().mkpath(folder))
                throw ELockmere(TranslateFormat("Cannot write \"%s\".", {folder}));
            // Both levels are closed to other users before the attachment is written. The execute
            // right is what lets the owner enter a folder.
            for (const QString& made : {root, folder})
                QFile::setPermissions(made, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            WriteOrRaise(folder + u'/' + name, contents->Text().view());
            ++written;
        }
    }
    return written;
}

bool WriteExportFile(const QString& fileName, QByteArrayView bytes)
{
    return WritePrivateTextFile(fileName, bytes, false);
}

// Interchange takes items of any kind, delimited text only logins. With three selected items and
// no login among them, the selected scope is allowed for efLMIF but not for efCSV. Interchange of
// the whole vault needs only an unlocked vault.
bool ExportAllowed(const TLmExportFacts& facts, int format, bool selectedOnly)
{
    if (facts.Locked)
        return false;
    if (format == efLMIF)
        return !selectedOnly || facts.SelectedItems > 0;
    return selectedOnly ? facts.SelectedLogins > 0 : facts.Logins > 0;
}

TLmExportFacts ExportFactsOf(TKeychain& vault, const QList<QByteArray>& selected, int logins)
{
    TLmExportFacts facts;
    facts.Locked = vault.IsLocked();
    // A locked vault is not searched; the counts stay 0 and ExportAllowed refuses every choice.
    if (facts.Locked)
        return facts;
    for (const QByteArray& uuid : selected) {
        TLmOverview overview;
        if (!vault.FindOverviewByUuid(uuid, overview, lmLive))
            continue;
        ++facts.SelectedItems;
        facts.SelectedLogins += overview.Kind == TLmLogin::ClassKind ? 1 : 0;
    }
    facts.Logins = logins >= 0 ? logins : vault.CountCategoryItems(TLmLogin::ClassKind, true);
    return facts;
}

int ExportDelimited(QWidget* owner, TKeychain& vault, const QList<QByteArray>* selected, QChar delimiter,
                    const QString& extension)
{
    // Lives until the function returns, so it spans the dialogs as well as the write.
    const TWatchPause pause(&DirectoryWatch());
    const QString file =
        ChooseTarget(owner, TranslateFormat("Delimited text (*.%s)|*.%s", {extension, extension}), extension);
    if (file.isEmpty())
        return 0;
    // Declared outside the block because the count is needed after it. The block's end destroys
    // the progress window before the closing message is shown.
    std::vector<TLmExportLogin> logins;
    {
        const char* wait = LM_TR_NOOP("Please wait while we export %d item(s)...");
        std::unique_ptr<TFrmProgressDlg> progress = ShowProgressDlg(owner, CountText(wait, 0), false);
        logins = CollectExportLogins(vault, selected, [&](int index) {
            // The window is told every hundredth login: each message repaints it.
            if (index % 100 == 0)
                SetProgressMessage(progress.get(), CountText(wait, index));
        });
        // Leaves before the write, so an export without logins does not replace the chosen file.
        if (logins.empty())
            return 0;
        const ISecureStringA text = DelimitedExportText(logins, delimiter);
        WriteOrRaise(file, text->Text().view());
    }
    const int count = int(logins.size());
    Ui().ShowInformation(owner, CountText(LM_TR_NOOP("You have exported %d item(s)."), count));
    return count;
}

int ExportInterchange(QWidget* owner, TKeychain& vault, const QList<QByteArray>* selected)
{
    const TWatchPause pause(&DirectoryWatch());
    const TLmImportClass lmif = FindImportClass(QStringLiteral("*.lmif"));
    const QString file = ChooseTarget(owner, lmif ? lmif->GetFilter() : QString(), QStringLiteral("lmif"));
    // The warning comes only after a file was chosen; a cancelled save dialog skips it.
    if (file.isEmpty() || Ui().WarnUnencrypted(owner) != 1)
        return 0;
    // The records are built before anything is written, so a format that cannot export raises with
    // the disk untouched. The attachments follow, limited to the uuids really exported, and the
    // main file comes last: if an attachment fails, it is not written.
    const TLmInterchangeExport exported = InterchangeExportText(vault, selected);
    WriteExportAttachments(vault, exported.Uuids, file);
    WriteOrRaise(file, exported.Text->Text().view());
    Ui().ShowInformation(owner, CountText(LM_TR_NOOP("You have exported %d item(s)."), exported.Count));
    return exported.Count;
}

bool ShowExport(QWidget* owner, TKeychain& vault, const QList<QByteArray>& selected, int logins)
{
    const TLmExportFacts facts = ExportFactsOf(vault, selected, logins);
    // The rule holds its own copy of the facts, so the vault is not searched again each time the
    // window asks.
    TFrmExport dialog(
        owner, [facts](int format, bool selectedOnly) { return ExportAllowed(facts, format, selectedOnly); });
    dialog.CenterOnWindow(owner);
    if (dialog.ShowModal(TLoopSite::ExportDialog) != mrOk)
        return false;
    // Points at the caller's list, which outlives the export call below.
    const QList<QByteArray>* scope = dialog.SelectedOnly() ? &selected : nullptr;
    switch (dialog.FormatIndex()) {
    case efCSV:
        return ExportDelimited(owner, vault, scope, u',', QStringLiteral("csv")) > 0;
    case efTabbed:
        return ExportDelimited(owner, vault, scope, u'\t', QStringLiteral("txt")) > 0;
    case efLMIF:
        return ExportInterchange(owner, vault, scope) > 0;
    default:
        return false;
    }
}

} // namespace lm
