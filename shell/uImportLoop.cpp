/*
 * Imports login records and interchange files into a vault, asking about each record until the
 * user says Yes to All. Batched runs both loops: records gather in a batch, and Flush commits it
 * and only then counts the titles and adds attachments, or lists the titles as skipped. Each
 * question flushes first, so a batch grows over several records only once the questions have
 * stopped. No to All on the import question, or a vault locked meanwhile, leaves the loop as a
 * thrown TImportAnswer that Batched catches.
 */
#include "shell/uImportLoop.h"

#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/uNewVault.h"
#include "ui/uAttachments.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uLoginFields.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lm {

namespace {
// Records of this kind are dropped while the interchange file is read and are never matched by
// title.
constexpr int kImportTombstoneKind = 0;
constexpr int kImportFolderKind = 9;
constexpr quint8 kImportUserDesignation = 1;
constexpr int kProgressStep = 100;

// A path resolved (links followed) that stays below the resolved folder.
bool ImportResolvesBelow(const QString& resolvedFolder, const QString& path)
{
    // Empty when the path does not exist, which counts as not below. The slash in the comparison
    // keeps "/in/attachments2/x" from passing as below "/in/attachments".
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return !resolved.isEmpty() && resolved.startsWith(resolvedFolder + QLatin1Char('/'));
}
} // namespace

// Puts label and value on one line with tabs between, the layout QuestionAsRichText turns into
// table rows. An empty user name or address gets no line.
QString LoginQuestion(const TLmImportLogin& record)
{
    QString text = Translate("Would you like to import this login?") + QStringLiteral("\r\n\r\n") +
                   Translate("Title") + QStringLiteral(":\t\t") + record.Title;
    const int user = FindImportFieldByDesignation(record.Fields, kImportUserDesignation);
    if (user >= 0 && !record.Fields[user].Value.isEmpty())
        text += QStringLiteral("\r\n") + Translate("Username") + QStringLiteral(":\t") +
                record.Fields[user].Value;
    if (!record.URL.isEmpty())
        text += QStringLiteral("\r\n") + Translate("Location") + QStringLiteral(":\t") +
                GetDomainOfURL(record.URL);
    return text;
}

// Neighbouring lines with a tab share one table, and a line without a tab closes it.
// "Title:\t\tBank" becomes a row with "Title:" and "Bank"; an empty line becomes a bare break.
QString QuestionAsRichText(const QString& question)
{
    QString html;
    bool inTable = false;
    for (const QString& line : question.split(QStringLiteral("\r\n"))) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) {
            if (inTable)
                html += QStringLiteral("</table>");
            inTable = false;
            html += line.isEmpty() ? QStringLiteral("<br>") : line.toHtmlEscaped() + QStringLiteral("<br>");
            continue;
        }
        if (!inTable)
            html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
        inTable = true;
        QString value = line.mid(tab);
        // Labels are followed by one or two tabs, so all leading ones go and the values line up in
        // their column.
        while (value.startsWith(u'\t'))
            value.remove(0, 1);
        // The texts are escaped because they come from imported records, and one arg call fills
        // both places, so a "%2" in a label stays as it is.
        html += QStringLiteral("<tr><td style=\"padding-right:12px\">%1</td><td>%2</td></tr>")
                    .arg(line.left(tab).toHtmlEscaped(), value.toHtmlEscaped());
    }
    if (inTable)
        html += QStringLiteral("</table>");
    return html;
}

QStringList InterchangeAttachments(const QString& importFile, QStringView uuid)
{
    // The identifier becomes a folder name in the path, so anything that is not a UUID gives no
    // files.
    if (!IsUUID(uuid))
        return {};
    const QString base = QFileInfo(importFile).absolutePath() + QStringLiteral("/attachments");
    const QString resolvedBase = QFileInfo(base).canonicalFilePath();
    const QString folder = base + u'/' + uuid.toString();
    // The item's folder may itself be a link leading elsewhere, so it is resolved before it is
    // listed.
    if (resolvedBase.isEmpty() || !ImportResolvesBelow(resolvedBase, folder))
        return {};
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    // Names starting with "._" are the companion files macOS writes on foreign volumes, not
    // attachments.
    for (const QFileInfo& entry : entries)
        if (!entry.fileName().startsWith(QLatin1String("._")) &&
            ImportResolvesBelow(resolvedBase, entry.filePath()))
            files << entry.filePath();
    return files;
}

// Splits the files into those returned and those added to `refused`, keeping their order. If the
// folder itself cannot be resolved, every file is refused.
QStringList FilesBelow(const QString& folder, const QStringList& files, QStringList& refused)
{
    const QString resolvedFolder = QFileInfo(folder).canonicalFilePath();
    QStringList kept;
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!resolvedFolder.isEmpty() && info.isFile() && ImportResolvesBelow(resolvedFolder, file))
            kept << file;
        else
            refused << file;
    }
    return kept;
}

// Downloads stay suspended while this object lives, and resume also when an exception ends the
// import.
TThumbDownloadHold::TThumbDownloadHold() : m_services(ShellIntegration())
{
    m_services.SuspendThumbDownloads();
}

TThumbDownloadHold::~TThumbDownloadHold()
{
    m_services.ResumeThumbDownloads();
}

TImportRun::TImportRun(TKeychain& vault, TAsk ask) : m_vault(vault), m_ask(std::move(ask)) {}

TImportRun::~TImportRun() = default;

void TImportRun::Batched(const std::function<void()>& loop)
{
    const TThumbDownloadHold hold;
    try {
        loop();
    } catch (TImportAnswer) {
        // No to All ends the loop.
    } catch (...) {
        // Records gathered before the failure are still committed before the exception goes on to
        // the caller.
        Flush();
        throw;
    }
    Flush();
}

// Does nothing while a batch is open, so it can be called for every record. Flush closes the
// batch, which is why the next record has to open one again.
void TImportRun::OpenBatch()
{
    if (m_batch && m_batch->IsOpen())
        return;
    try {
        m_batch = std::make_unique<TKeychainBatch>(*m_vault.GetFormat());
    } catch (const ELmNotImpl&) {
        // A format without batches writes each record at once.
        m_batch.reset();
    }
}

// Notes a record that is handed over but perhaps not yet committed; m_imported grows only in
// Flush. With 40 written and 100 gathered, the window is told 140.
void TImportRun::Gathered(const QString& title)
{
    m_gathered << title;
    // The window is told every hundredth record: each message is a repaint.
    if (m_yesToAll && OnProgress && m_gathered.size() % kProgressStep == 0)
        OnProgress(m_imported + int(m_gathered.size()));
}

QString TImportRun::WriteFailureText() const
{
    // The cause as the folder shows it now: the write that failed is gone with its batch.
    const QString data = m_vault.Path() + m_vault.GetFormat()->DataFolder();
    if (!QFileInfo(data).isDir())
        return TranslateFormat("The items could not be written: the vault's folder \"%s\" does not exist.",
                               {QDir::cleanPath(data)});
    if (const int error = FolderWriteError(data))
        return TranslateFormat(
            "The items could not be written: the vault's folder \"%s\" cannot be written (%s).",
            {QDir::cleanPath(data), SysErrorMessage(error)});
    return Translate("The items could not be written to your vault.");
}

void TImportRun::Flush()
{
    // Without an open batch each record was written at once, so there is nothing left that could
    // fail here.
    const bool written = !m_batch || !m_batch->IsOpen() || m_batch->Commit();
    m_batch.reset();
    if (written) {
        m_imported += int(m_gathered.size());
        if (m_yesToAll && OnProgress && !m_gathered.isEmpty())
            OnProgress(m_imported);
        // Files are added only after their items are written. After a failed commit the list is
        // dropped with the rest below.
        for (const auto& [uuid, files] : m_attachments)
            AddAttachmentFiles(files, m_vault, uuid);
        m_changed << m_gatheredChanges;
    } else {
        m_skipped << m_gathered;
        // Only the first failure's cause is kept for the whole run.
        if (m_writeFailure.isEmpty())
            m_writeFailure = WriteFailureText();
        // The indexes may name what was never written: they are read again.
        m_folders.clear();
        IndexItems();
    }
    m_gathered.clear();
    m_gatheredChanges.clear();
    m_attachments.clear();
}

// The question comes as a function, so its text is built only when the user is really asked.
bool TImportRun::AskImport(const std::function<QString()>& question)
{
    if (m_yesToAll)
        return true;
    // Nothing waits unwritten while the user thinks.
    Flush();
    const TImportAnswer answer = m_ask(question());
    // The vault can lock while the question is open. The answer then no longer counts, and the
    // loop ends as with No to All.
    if (m_vault.IsLocked()) {
        m_stoppedByLock = true;
        throw TImportAnswer(iaNoToAll);
    }
    switch (answer) {
    case iaYes:
        return true;
    case iaYesToAll:
        m_yesToAll = true;
        if (OnProgress)
            OnProgress(m_imported);
        return true;
    case iaNoToAll:
        throw TImportAnswer(iaNoToAll);
    case iaNo:
        break;
    }
    return false;
}

// Walks the path from its end, which is the outermost folder: for {"Cards", "Bank"} it finds or
// makes "Bank" at the top and "Cards" inside it. Returns the innermost identifier, or an empty one
// for an empty path.
QByteArray TImportRun::FolderOf(const QStringList& path)
{
    QByteArray parent;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QString& title = path[i];
        if (title.isEmpty())
            continue;
        auto known = m_folders.find(parent);
        if (known == m_folders.end()) {
            // Each parent's folders are read once per run.
            QHash<QString, QByteArray> children;
            TLmOverviews overviews;
            m_vault.GetFolderOverviews(kImportFolderKind, true, overviews, lmLive, parent);
            // Titles are matched without regard to case; of two that differ only in case, the
            // later one read is used.
            for (const TLmOverview& overview : overviews)
                children.insert(overview.Title.toLower(), overview.Uuid);
            known = m_folders.insert(parent, children);
        }
        const QString key = title.toLower();
        auto found = known->find(key);
        if (found != known->end()) {
            parent = *found;
            continue;
        }
        TLmFolderFactory factory(&m_vault, parent, title);
        // When a folder cannot be made, the item goes into the deepest one reached so far.
        if (!factory.Commit())
            return parent;
        known->insert(key, factory.Uuid());
        parent = factory.Uuid();
    }
    return parent;
}

bool TImportRun::ImportLogin(const TLmImportLogin& record, const QString& importFolder)
{
    // Opened before FolderOf, so that folders made for this record fall within the same batch.
    OpenBatch();
    const QByteArray folder = FolderOf(record.Folders);
    // Written once, with its fields, rather than made empty and saved again.
    // A format that keeps no strength in the record works it out when a list asks for it.
    TLmImportedDetails details =
        ImportedLoginDetails(record.Fields, record.Notes, m_vault.GetFormat()->RecordsHoldStrength());
    TLmLoginFactory factory(&m_vault,
                            TLmNewItem{.Trashed = record.Trashed,
                                       .FolderUuid = folder,
                                       .Title = record.Title,
                                       .Urls = record.URL,
                                       .Details = std::move(details.Details),
                                       .Strength = details.Strength},
                            IconRequests());
    TLmItem* item = factory.Item();
    if (!item || !factory.Commit())
        return false;
    // Most records name no files: the import folder is then never resolved.
    if (record.Attachments.isEmpty())
        return true;
    QStringList refused;
    const QStringList files = FilesBelow(importFolder, record.Attachments, refused);
    // A refused file is reported by name beside the login's title; the login itself stays
    // imported.
    for (const QString& file : refused)
        m_skipped << TranslateFormat("%s: %s", {record.Title, QFileInfo(file).fileName()});
    if (!files.isEmpty())
        m_attachments.emplace_back(item->GetUUID(), files);
    return true;
}

// Worked out once per run, so a change of the setting during an import has no effect on it.
const TLmIconRequests& TImportRun::IconRequests()
{
    if (!m_icons) {
        const bool download = ReadSettingBoolEx(siDownloadThumbs, false);
        m_icons = TLmIconRequests{.Download = download,
                                  .Folder = download ? TCloudKeychainFormat::IconFolder() : QString()};
    }
    return *m_icons;
}

void TImportRun::ImportLogins(ILmImportSource& source)
{
    const QString folder = QFileInfo(source.FileName()).absolutePath();
    Batched([&] {
        TLmImportLogin record;
        while (source.ReadRecord(record)) {
            // The order matters: a record without a title is passed over unasked, and nothing is
            // written before the user agrees.
            if (!record.Title.isEmpty() && AskImport([&record] { return LoginQuestion(record); }) &&
                ImportLogin(record, folder)) {
                // Held back with the titles, and moved to m_changed only when the batch is
                // committed.
                if (!record.Changed.isEmpty())
                    m_gatheredChanges << record.Changed;
                Gathered(record.Title);
            }
            // Starts the next read from an empty record, so that no field of this one carries
            // over.
            record = TLmImportLogin();
        }
    });
    // Read after the loop, when the source has seen its records, and placed before the titles
    // skipped while writing.
    m_skipped = source.Skipped() + m_skipped;
}

// Makes the item under a fresh UUID, not the one in the file, and returns it, or an empty array on
// failure. A record without times takes the current second for both.
QByteArray TImportRun::AddNew(TCloudKeychainFormat& readers, QByteArrayView text, int kind,
                              const QByteArray& folder)
{
    TCloudKeychainFormat* format = m_vault.GetFormat();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    TLmNewItem item;
    item.Kind = kind;
    item.Uuid = NewUUID().toLatin1();
    item.Created = readers.TextCreatedAt(text, now);
    item.Updated = readers.TextUpdatedAt(text, now);
    item.FaveIndex = readers.TextFaveIndex(text);
    item.Trashed = readers.TextIsTrashed(text);
    item.FolderUuid = folder;
    item.Title = readers.TextTitle(text, QString());
    item.Urls = readers.TextUrls(text, QString());
    item.Tags = readers.TextTags(text);
    item.Icon = readers.TextCustomIcon(text);
    item.Autosubmit = readers.TextAutosubmit(text, "default");
    QByteArray details = readers.TextDetails(text);
    item.Details = NewSecureStringA(details);
    if (!format->CreateItem(item)) {
        // A creation that failed is cancelled under its identifier before giving up.
        format->CancelItem(item.Uuid);
        return {};
    }
    return format->CommitItem(item.Uuid) ? item.Uuid : QByteArray();
}

// Keeps the existing item's UUID and overwrites its contents from the record. An empty title or
// address in the record leaves the existing one in place.
bool TImportRun::ReplaceItem(TCloudKeychainFormat& readers, QByteArrayView text, const TLmOverview& existing,
                             const QByteArray& folder)
{
    const int kind = readers.TextKind(text, 0);
    std::unique_ptr<TLmItem> item = CreateItemOfKind(kind, &m_vault, existing.Uuid);
    if (!item)
        return false;
    item->SetOverview(existing, false);
    const QString title = readers.TextTitle(text, QString());
    const QString urls = readers.TextUrls(text, QString());
    QByteArray details = readers.TextDetails(text);
    auto* login = dynamic_cast<TLmLogin*>(item.get());
    item->Modify([&] {
        // A match by UUID may be of another kind than the record, so the kind is set as well.
        item->SetKind(kind);
        item->SetTitle(title.isEmpty() ? existing.Title : title);
        item->SetDetailsJSON(NewSecureStringA(details));
        item->SetFolderUUID(folder);
        item->SetFaveIndex(readers.TextFaveIndex(text));
        item->SetTags(readers.TextTags(text));
        item->SetURLs(true, urls.isEmpty() ? existing.Location : urls);
        // A record without a policy was exported with the default one.
        if (login)
            login->SetAutoSubmit(ParseAutoSubmit(QString::fromUtf8(readers.TextAutosubmit(text, "default"))));
    });
    if (login)
        login->SetUserNameInfo(m_vault.GetFormat()->ItemUsername(existing.Uuid));
    return true;
}

void TImportRun::ImportRecord(TCloudKeychainFormat& readers, QByteArrayView text,
                              const QList<QByteArray>& folderTexts, const QString& importFile)
{
    const QByteArray uuid = readers.TextUuid(text);
    const int kind = readers.TextKind(text, 0);
    const QString title = readers.TextTitle(text, QString());
    if (uuid.isEmpty())
        return;
    // A kind without an item class cannot be imported and is listed as skipped, whereas a record
    // without a UUID is dropped silently.
    if (!ItemClassOfKind(kind)) {
        m_skipped << title;
        return;
    }
    if (!AskImport(
            [&title] { return TranslateFormat("Would you like to import an item named \"%s\"?", {title}); }))
        return;
    OpenBatch();
    TLmOverview existing;
    bool found = false;
    // The UUID decides first; the title is tried only when the UUID is unknown, and counts only
    // for the same kind. A login named "Bank" therefore does not match a note named "Bank".
    if (const auto byUuid = m_byUuid.constFind(uuid.toUpper()); byUuid != m_byUuid.constEnd()) {
        existing = *byUuid;
        found = true;
    } else if (const auto byTitle = m_byTitle.constFind(title.toLower()); byTitle != m_byTitle.constEnd()) {
        existing = *byTitle;
        found = existing.Kind == kind;
    }
    const QByteArray folder = FolderOf(readers.TextFolderPath(folderTexts, text));
    if (found && !m_neverReplace) {
        bool replace = m_replaceAll;
        if (!replace) {
            // Commits what is gathered before the user is asked, and the progress window is hidden
            // so that it does not stand over the question.
            Flush();
            if (OnProgressVisible)
                OnProgressVisible(false);
            const TImportAnswer answer = m_ask(TranslateFormat(
                "An item named \"%s\" already exist. Would you like to replace this existing item?",
                {existing.Title}));
            if (OnProgressVisible)
                OnProgressVisible(true);
            // Yes to All and No to All settle this question for the rest of the run, separately
            // from the import question.
            replace = answer == iaYes || answer == iaYesToAll;
            m_replaceAll = answer == iaYesToAll;
            m_neverReplace = answer == iaNoToAll;
            // Flush closed the batch, so this record needs a new one.
            OpenBatch();
        }
        // A No does not drop the record: it goes on to AddNew and comes in as a second item beside
        // the existing one.
        if (replace) {
            if (ReplaceItem(readers, text, existing, folder))
                Gathered(title.isEmpty() ? existing.Title : title);
            return;
        }
    }
    const QByteArray made = AddNew(readers, text, kind, folder);
    if (made.isEmpty())
        return;
    TLmOverview added;
    added.Uuid = made;
    added.Kind = quint8(kind);
    added.Title = title;
    // Indexed at once, so a later record of the same title and kind in this file finds it.
    Indexed(added);
    // The attachments folder is named by the UUID in the file, while the files are stored under
    // the new item's UUID.
    const QStringList files = InterchangeAttachments(importFile, QString::fromLatin1(uuid));
    if (!files.isEmpty())
        m_attachments.emplace_back(made, files);
    Gathered(title);
}

void TImportRun::Indexed(const TLmOverview& overview)
{
    m_byUuid.insert(overview.Uuid.toUpper(), overview);
    // Folders and tombstones can be found by UUID but never by title. Insert replaces an earlier
    // entry, which IndexItems relies on when it goes backwards.
    if (overview.Kind != kImportFolderKind && overview.Kind != kImportTombstoneKind)
        m_byTitle.insert(overview.Title.toLower(), overview);
}

// Runs before an interchange import and again after a failed commit, replacing both indexes from
// the vault.
void TImportRun::IndexItems()
{
    m_byUuid.clear();
    m_byTitle.clear();
    TLmOverviews overviews;
    m_vault.GetOverviews(lmAll, overviews);
    // The first item of a title is the one matched.
    for (auto it = overviews.rbegin(); it != overviews.rend(); ++it)
        Indexed(*it);
}

void TImportRun::ImportInterchange(QByteArrayView text, const QString& importFile)
{
    IndexItems();
    // The reader is chosen by what the text holds, not by the vault's own format, which AddNew
    // uses for writing.
    const std::unique_ptr<TCloudKeychainFormat> readers =
        FormatClassOfKind(LacksSecureContents(text) ? LmVaultFormatKind : 0)(&m_vault);
    // These are views into the text, which has to stay alive until the last record is imported.
    QList<QByteArrayView> records;
    QList<QByteArray> folderTexts;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // The last line may end without a line break.
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line == "{}" || !line.startsWith('{'))
            continue;
        // Folder records are collected over the whole text before any item is imported, so an item
        // may stand before the folder it names.
        const int kind = readers->TextKind(line, 0);
        if (kind == kImportFolderKind)
            folderTexts << line.toByteArray();
        else if (kind != kImportTombstoneKind)
            records << line;
    }
    Batched([&] {
        for (const QByteArrayView record : records)
            ImportRecord(*readers, record, folderTexts, importFile);
    });
}

int ImportDemoItems(TKeychain& vault)
{
    QFile demo(QStringLiteral(":/demo/demo.lmif"));
    if (!demo.open(QIODevice::ReadOnly))
        return 0;
    // Yes to All also answers the replace question, so an item already in the vault is overwritten
    // rather than doubled.
    TImportRun run(vault, [](const QString&) { return iaYesToAll; });
    run.ImportInterchange(demo.readAll(), {});
    // Counts committed records only; it is 0 when the batch could not be written.
    return run.Imported();
}

} // namespace lm
