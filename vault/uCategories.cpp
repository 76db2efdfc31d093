/*
 * Creates the categories of one vault on request, fills their list rows and maps item kinds to
 * categories and categories to images. Each getter fills its own slot once through Make and
 * afterwards returns the same object, so captions and columns stay as first made; only the Logins
 * columns can be rebuilt. The row fillers add cells by position, starting after the title, and
 * must keep the order of the column lists given here. Clear empties the categories but keeps the
 * objects, so pointers handed out remain valid. Folder titles live in a string list plus a hash of
 * positions into it, and the two must change together.
 */
#include "vault/uCategories.h"

#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychain.h"

#include <array>

namespace lm {

namespace {

using TFill = TLmCustomSystemCategory::TFillRowEvent;

// Translates when the column is made, so a column keeps the wording of that moment. Callers mark
// the caption with LM_TR_NOOP.
TLmColumn Col(const char* caption, TLmDataType type)
{
    return MakeColumn(Translate(caption), type);
}

constexpr TLmDataType S = TLmDataType::dtString;
constexpr TLmDataType D = TLmDataType::dtDate;
constexpr TLmDataType P = TLmDataType::dtPassword;

// The audit names the main window has images for; no category is named "HIBP".
constexpr std::array<const char*, 6> AuditImageNames{"Favorites",  "weak-passwords", "duplicate-passwords",
                                                     "heartbleed", "beaconry",       "HIBP"};

// The slot keeps ownership and the caller gets a plain pointer. Arguments are evaluated on every
// call but used only on the first: GetLogins, for instance, reads the column settings each time,
// yet an existing category ignores the result.
template <typename T, typename... Args> T* Make(std::unique_ptr<T>& slot, Args&&... args)
{
    if (!slot)
        slot = std::make_unique<T>(std::forward<Args>(args)...);
    return slot.get();
}

// These kinds, those of IsAccountKind and the cases in CategoryOfKind do not overlap. A new kind
// has to be entered in one of the three places, or CategoryOfKind returns nullptr for it, as it
// does for 9.
bool IsWalletKind(int kind)
{
    return kind == 2 || kind == 7 || (kind >= 21 && kind <= 26);
}

bool IsAccountKind(int kind)
{
    return kind == 8 || (kind >= 10 && kind <= 20);
}

} // namespace

TLmCategories::~TLmCategories() = default;

TLmSystemCategory* TLmCategories::MakeSimple(std::unique_ptr<TLmSystemCategory>& slot, int kind,
                                             const char* caption, TLmColumns columns, TFill fillRow)
{
    return Make(slot, this, std::move(fillRow), std::move(columns), Translate(caption),
                ItemClassOfKind(kind));
}

// Gives three to five columns. With both settings on they are Title, Location, Username, Password,
// Modified; FillLoginsRow tests the same settings in the same order, so a change here needs its
// counterpart there.
TLmColumns TLmCategories::LoginColumns()
{
    TLmColumns columns{Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Location"), S)};
    if (ReadSettingBool(siShowUserNameColumn))
        columns.push_back(Col(LM_TR_NOOP("Username"), S));
    if (ReadSettingBool(siShowPasswordStrength))
        columns.push_back(Col(LM_TR_NOOP("Password"), P));
    columns.push_back(Col(LM_TR_NOOP("Modified"), D));
    return columns;
}

TLmSystemCategory* TLmCategories::GetLogins()
{
    return MakeSimple(m_logins, TLmLogin::ClassKind, LM_TR_NOOP("Logins"), LoginColumns(), &FillLoginsRow);
}

TLmSystemCategory* TLmCategories::GetWallet()
{
    return MakeSimple(
        m_wallet, TLmWalletItem::ClassKind, LM_TR_NOOP("Wallet"),
        {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Type"), S), Col(LM_TR_NOOP("Modified"), D)},
        &FillKindRow);
}

// The alternative to GetWallet: a group holding one category a kind, chosen by CategoryOfKind when
// the siWallet setting is off.
TLmWallet4* TLmCategories::GetWalletGroup()
{
    return Make(m_walletGroup, this);
}

TLmSystemCategory* TLmCategories::GetAccounts()
{
    return MakeSimple(
        m_accounts, TLmAccountItem::ClassKind, LM_TR_NOOP("Accounts"),
        {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Type"), S), Col(LM_TR_NOOP("Modified"), D)},
        &FillKindRow);
}

TLmAccounts4* TLmCategories::GetAccountsGroup()
{
    return Make(m_accountsGroup, this);
}

TLmSystemCategory* TLmCategories::GetSoftware()
{
    return MakeSimple(m_software, TLmSoftwareItem::ClassKind, LM_TR_NOOP("Software"),
                      {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Modified"), D)}, &FillDateRow);
}

TLmSystemCategory* TLmCategories::GetSecureNotes()
{
    return MakeSimple(m_secureNotes, TLmNote::ClassKind, LM_TR_NOOP("Secure Notes"),
                      {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Modified"), D)}, &FillDateRow);
}

TLmSystemCategory* TLmCategories::GetIdentities()
{
    return MakeSimple(m_identities, 4, LM_TR_NOOP("Identities"),
                      {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Modified"), D)}, &FillDateRow);
}

TLmSystemCategory* TLmCategories::GetGeneratedPasswords()
{
    return MakeSimple(
        m_generatedPasswords, TLmPassword::ClassKind, LM_TR_NOOP("Generated Passwords"),
        {Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Location"), S), Col(LM_TR_NOOP("Modified"), D)},
        &FillLocationRow);
}

TLmFavorites* TLmCategories::GetFavorites()
{
    // TLmColumns is spelled out because Make deduces its argument types, which a bare braced list
    // does not allow.
    return Make(
        m_favorites, this, TFill(&FillKindRow),
        TLmColumns{Col(LM_TR_NOOP("Title"), S), Col(LM_TR_NOOP("Type"), S), Col(LM_TR_NOOP("Modified"), D)},
        Translate(LM_TR_NOOP("Favorites")));
}

TLmWeakPasswords* TLmCategories::GetWeakPasswords()
{
    return Make(m_weakPasswords, this, TFill(&FillLocationRow));
}

TLmDuplicatePasswords* TLmCategories::GetDuplicatePasswords()
{
    return Make(m_duplicatePasswords, this, TFill(&FillLocationRow));
}

TLmHeartbleed* TLmCategories::GetHeartbleed()
{
    return Make(m_heartbleed, this, TFill(&FillLocationRow));
}

TLmBeaconry* TLmCategories::GetBeaconry()
{
    return Make(m_beaconry, this, TFill(&FillLocationRow));
}

TLmAll* TLmCategories::GetAll()
{
    return Make(m_all, this);
}

TLmUnassigned* TLmCategories::GetUnassigned()
{
    return Make(m_unassigned, this);
}

TLmTrash* TLmCategories::GetTrash()
{
    return Make(m_trash, this);
}

TLmUserFolders* TLmCategories::GetUserFolders()
{
    return Make(m_userFolders, this);
}

void TLmCategories::Clear()
{
    // Reads the slots directly instead of calling the getters, so categories not yet made are
    // skipped and not created. A new category slot must be added to this list, or its content
    // outlives the clearing.
    for (TLmCustomCategory* category : std::initializer_list<TLmCustomCategory*>{
             m_logins.get(), m_wallet.get(), m_accounts.get(), m_software.get(), m_secureNotes.get(),
             m_identities.get(), m_generatedPasswords.get(), m_favorites.get(), m_weakPasswords.get(),
             m_duplicatePasswords.get(), m_heartbleed.get(), m_beaconry.get(), m_all.get(),
             m_unassigned.get(), m_trash.get()})
        if (category)
            category->Clear();
    if (m_walletGroup)
        m_walletGroup->ClearAll();
    if (m_accountsGroup)
        m_accountsGroup->ClearAll();
    if (m_userFolders)
        m_userFolders->Clear();
    // Cleared as a pair, since the hash holds positions in the list.
    m_folderNames.clear();
    m_folderIndex.clear();
    m_facts.Clear();
    // These facts belong to the vault, so other category sets over the same vault lose them too,
    // until a call of Facts() syncs them again.
    if (m_keychain)
        m_keychain->CategoryFacts().Clear();
}

TLmCategoryFacts& TLmCategories::Facts()
{
    if (!m_keychain) {
        m_facts.Clear();
        return m_facts;
    }
    TLmCategoryFacts& facts = m_keychain->CategoryFacts();
    facts.Sync(*m_keychain);
    return facts;
}

// Makes the category if it does not exist yet. Kind 23 gives the single Wallet category when
// siWallet is on, and otherwise the wallet group's category for 23.
TLmCustomSystemCategory* TLmCategories::CategoryOfKind(int kind)
{
    switch (kind) {
    case 1:
        return GetLogins();
    case 3:
        return GetSecureNotes();
    case 4:
        return GetIdentities();
    case 5:
        return GetGeneratedPasswords();
    case 6:
        return GetSoftware();
    default:
        break;
    }
    // The cast gives both branches of the conditional one common base type.
    if (IsWalletKind(kind))
        return ReadSettingBool(siWallet) ? static_cast<TLmCustomSystemCategory*>(GetWallet())
                                         : GetWalletGroup()->GetCategory(kind);
    if (IsAccountKind(kind))
        return ReadSettingBool(siAccounts) ? static_cast<TLmCustomSystemCategory*>(GetAccounts())
                                           : GetAccountsGroup()->GetCategory(kind);
    return nullptr;
}

// Tries audit name, single-kind category and item class in turn. A step that finds no image falls
// through to the next, and a null category fails every cast and gives -1.
int TLmCategories::ImageIndexOf(const TLmCustomCategory* category)
{
    const IShellServices& shell = ShellServices();
    if (const auto* audit = dynamic_cast<const TLmSecurityAudit*>(category)) {
        const QString name = QString::fromLatin1(audit->Name());
        // The name is matched without regard to case, and the shell is asked with the spelling
        // from the table, not the audit's own.
        for (const char* known : AuditImageNames)
            if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return shell.AuditImageIndex(QString::fromLatin1(known));
    }
    if (const auto* single = dynamic_cast<const TLmSystemCategory4*>(category)) {
        const int kind = single->Kind();
        if (kind >= 0 && kind <= 26)
            if (const int index = shell.KindCategoryImageIndex(kind); index != -1)
                return index;
    }
    if (const auto* system = dynamic_cast<const TLmSystemCategory*>(category);
        system && system->ItemClass()) {
        // Keeps the low seven bits, so 130 becomes 2. The result cannot be negative, which is why
        // only the upper bound is tested, unlike above.
        const int kind = system->ItemClass()->Kind & 127;
        if (kind <= 26)
            if (const int index = shell.KindCategoryImageIndex(kind); index != -1)
                return index;
    }
    return -1;
}

void TLmCategories::RebuildLoginColumns()
{
    TLmSystemCategory* logins = GetLogins();
    // The new columns carry no stored sort direction, so the steps below have to restore it.
    logins->Columns() = LoginColumns();
    const QString key = logins->Caption();
    // A position above 1 has no fixed meaning: 2 is Username when that column is shown, else
    // Password when that is shown, else Modified. Such a value is therefore replaced by 0, in the
    // store as well.
    int sortColumn = ReadCategorySettingInteger(siSortColumn, key);
    // Only the first two columns exist in every configuration.
    if (sortColumn > 1) {
        sortColumn = 0;
        WriteSettingInteger(siSortColumn, 0, key);
    }
    // Set directly: the value just read (or written) is what the store holds.
    logins->TLmCustomCategory::SetSortColumn(sortColumn);
    // Only values above 1 were corrected, so a negative one can still arrive here and must not be
    // used as an index.
    if (sortColumn >= 0 && sortColumn < int(logins->Columns().size()))
        logins->Columns()[std::size_t(sortColumn)].Descending = ReadCategorySettingBool(siDescending, key);
}

int TLmCategories::SetFolderName(const QByteArray& uuid, const QString& title)
{
    // Upper case makes the look-up ignore the case of the uuid, while the list entry keeps the
    // spelling it was first added with.
    const QByteArray key = uuid.toUpper();
    const auto found = m_folderIndex.constFind(key);
    if (found != m_folderIndex.constEnd()) {
        // Copied out because erasing below invalidates the iterator.
        const qsizetype index = *found;
        if (!title.isEmpty()) {
            QString& entry = m_folderNames[index];
            // Keeps everything up to and including the first '='. For "AB12=Work" and the title
            // "Home", indexOf gives 4, left(5) gives "AB12=", and the entry becomes "AB12=Home".
            entry = entry.left(entry.indexOf(u'=') + 1) + title;
            return int(index);
        }
        m_folderNames.removeAt(index);
        m_folderIndex.erase(found);
        // Removing an entry moves the later ones down by one, so their positions must follow:
        // after removing 1 of 0, 1, 2, the stored 2 becomes 1. Indexes returned by earlier calls
        // shift in the same way.
        for (auto it = m_folderIndex.begin(); it != m_folderIndex.end(); ++it)
            if (*it > index)
                --*it;
        return -1;
    }
    // Removing an unknown folder changes nothing, and an empty title is not stored.
    if (title.isEmpty())
        return -1;
    m_folderNames.append(QString::fromLatin1(uuid) + u'=' + title);
    m_folderIndex.insert(key, m_folderNames.size() - 1);
    return int(m_folderNames.size() - 1);
}

QString TLmCategories::FolderName(const QByteArray& uuid) const
{
    const auto found = m_folderIndex.constFind(uuid.toUpper());
    if (found == m_folderIndex.constEnd())
        return {};
    const QString& entry = m_folderNames[*found];
    // Splits at the first '=', so a title may itself contain one: "AB12=a=b" gives "a=b".
    return entry.mid(entry.indexOf(u'=') + 1);
}

// ---- Row fillers ----

void TLmCategories::FillKindRow(TLmCustomSystemCategory& category, int index, bool, ILmListRow& row)
{
    // Kind name, then date, for lists with the columns Title, Type, Modified. Without an item the
    // row gets no cells.
    if (TLmItem* item = category.GetItem(index)) {
        row.AddSubItem(item->GetKindName());
        row.AddSubItem(FormatUpdateTime(item->GetUpdated()));
    }
}

void TLmCategories::FillDateRow(TLmCustomSystemCategory& category, int index, bool, ILmListRow& row)
{
    if (TLmItem* item = category.GetItem(index))
        row.AddSubItem(FormatUpdateTime(item->GetUpdated()));
}

void TLmCategories::FillLocationRow(TLmCustomSystemCategory& category, int index, bool, ILmListRow& row)
{
    if (TLmItem* item = category.GetItem(index)) {
        row.AddSubItem(item->GetLocationKey());
        row.AddSubItem(FormatUpdateTime(item->GetUpdated()));
    }
}

// The settings are read anew for each row, while the columns change only through
// RebuildLoginColumns. After a settings change it must run before rows are filled, or the cells
// land under the wrong headings.
void TLmCategories::FillLoginsRow(TLmCustomSystemCategory& category, int index, bool skipBar, ILmListRow& row)
{
    auto* login = dynamic_cast<TLmLogin*>(category.GetItem(index));
    if (!login)
        return;
    row.AddSubItem(login->GetLocationKey());
    if (ReadSettingBool(siShowUserNameColumn))
        row.AddSubItem(login->GetUserName());
    int strengthColumn = -1;
    const bool showStrength = ReadSettingBool(siShowPasswordStrength);
    if (showStrength) {
        // An empty cell holds the Password column's place even when no bar is wanted, so that the
        // date still lands under Modified.
        row.AddSubItem({});
        // Taken after adding, the count equals the column's index, because Title is column 0 and
        // no sub-item: on a row that started empty, location, user name and this cell make 3, and
        // without the user name 2.
        strengthColumn = row.SubItemCount();
    }
    row.AddSubItem(FormatUpdateTime(login->GetUpdated()));
    // Returning here also spares the password strength calculation for callers that want only the
    // texts.
    if (skipBar || !showStrength)
        return;
    // The list's painter draws the bar in the cell; placing and hiding it is the window's work.
    row.ShowStrengthBar(strengthColumn, login->GetPasswordStrength());
}

} // namespace lm
