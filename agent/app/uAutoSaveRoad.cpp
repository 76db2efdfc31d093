/*
 * Turns one saveLogin payload into a choice between no window, the save window and the
 * change-password window. DecideSaveLogin is the entry: it refuses early on setup, origin and
 * settings, validates the form, looks for a login that already has these credentials, and then
 * asks for an unlock, because the last comparisons read item contents. The form readers work on
 * the same parsed secureContents object and share one field walk. A refusal is a default
 * TSaveDecision, whose window is None. When a window is chosen, the decision carries its own
 * clones of the JSON, so it does not depend on the payload.
 */
#include "agent/app/uAutoSaveRoad.h"

#include "agent/app/uAgentLookups.h"
#include "agent/app/uAgentUi.h"
#include "agent/app/uLmNoetic.h"
#include "agent/app/uLog.h"
#include "agent/app/uMainLink.h"
#include "foundation/uDomain.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychain.h"

namespace lm {

namespace {

constexpr QStringView kSource = u"TLmAgent4";

// Clears the buffer in place and leaves the length unchanged. The non-const data() detaches a
// shared QByteArray first, so the bytes cleared belong to this array alone and another holder
// keeps its own.
void WipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        SecureZero(bytes.data(), size_t(bytes.size()));
}

// The member's text when it is a string; empty for anything else.
QString StringMember(const TJSONObject* field, QByteArrayView name)
{
    const TJSONPair* pair = field ? field->FindPair(name) : nullptr;
    const auto* text = pair ? dynamic_cast<const TJSONString*>(pair->ValueNode()) : nullptr;
    // The second cast is needed because a TJSONNumber can also be a TJSONString here: a member
    // holding 12 as a number reads as empty, while "12" in quotes reads as its text.
    return text && !dynamic_cast<const TJSONNumber*>(text) ? text->Value() : QString();
}

// Tells a real value from a masked one: "****" and the empty string give false, "**a*" gives true
// at its third character.
bool HasNonStar(QStringView value)
{
    for (QChar c : value)
        if (c != u'*')
            return true;
    return false;
}

// Visits the fields in array order and silently skips entries that are not objects. The walk
// cannot be stopped from inside, so a visitor that wants the first match keeps its own flag. A
// null object or a missing "fields" array means no visits.
template <typename Visit> void ForEachField(const TJSONObject* secureContents, Visit visit)
{
    const TJSONArray* fields = nullptr;
    if (!secureContents || !GetJSONArray(secureContents, "fields", fields))
        return;
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const TJSONObject* field = nullptr;
        if (GetJSONArrayObject(fields, i, field))
            visit(field);
    }
}

} // namespace

QString FormUserName(const TJSONObject* secureContents)
{
    QString found;
    // A flag of its own rather than a test for an empty result: when the first username field has
    // an empty value, that empty value stands and a later username field does not replace it.
    bool done = false;
    ForEachField(secureContents, [&](const TJSONObject* field) {
        if (!done && StringMember(field, "designation").compare(u"username", Qt::CaseInsensitive) == 0) {
            found = StringMember(field, "value");
            done = true;
        }
    });
    return found;
}

// One pass tracks both candidates, the first unmasked value and the latest value of whatever kind.
// Values "***", "abc", "xyz" give "abc"; values "" and "***" give "***". A form without a password
// field gives an empty secure string.
ISecureStringW FormPassword(const TJSONObject* secureContents)
{
    QString first;
    QString last;
    bool haveFirst = false;
    ForEachField(secureContents, [&](const TJSONObject* field) {
        if (StringMember(field, "designation").compare(u"password", Qt::CaseInsensitive) != 0)
            return;
        QString value = StringMember(field, "value");
        if (!haveFirst && HasNonStar(value)) {
            first = value;
            haveFirst = true;
        }
        // Moving from value has to come after the test above, which may still copy it into first.
        last = std::move(value);
    });
    ISecureStringW result = NewSecureStringW(haveFirst ? first : last);
    first.fill(QChar(0));
    last.fill(QChar(0));
    return result;
}

// With "old1" given and password-type fields "old1", "new2", "new2", the walk from the end stops
// at once with "new2". If each real value equals the given one, the fallback is the value visited
// last, which is the password-type field nearest the start of the form, so a caller must still
// compare the result with what it passed in.
TLastPassword FormOtherPassword(const TJSONObject* secureContents, const ISecureStringW& password)
{
    // ForEachField only runs forward, so the pointers are gathered here to be walked in reverse.
    // They are borrowed from secureContents and are good only while it lives.
    std::vector<const TJSONObject*> fields;
    ForEachField(secureContents, [&](const TJSONObject* field) { fields.push_back(field); });
    const QStringView given = password ? password->View() : QStringView();
    TLastPassword result;
    QString lastValue;
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        // The test is on the capital letter: a type of "p" or a missing type, which reads as
        // empty, does not count as a password input.
        if (!StringMember(*it, "type").startsWith(u'P'))
            continue;
        QString value = StringMember(*it, "value");
        lastValue.fill(QChar(0));
        // Recorded before the mask test, so that a form with nothing but masked passwords still
        // returns one of its values as the fallback.
        lastValue = value;
        if (!HasNonStar(value))
            continue;
        result.Name = StringMember(*it, "name");
        // Exact comparison: a change of letter case is a change of password.
        if (given.isEmpty() || value != given) {
            result.Value = NewSecureStringW(std::move(value));
            lastValue.fill(QChar(0));
            return result;
        }
        value.fill(QChar(0));
    }
    result.Value = NewSecureStringW(std::move(lastValue));
    return result;
}

// Stricter than the readers, which take a member of the wrong type as empty: here one such member
// refuses the whole form. A missing member or a missing "fields" passes, a null object does not.
// An array of 500 entries is accepted and one of 501 is refused.
bool IsValidSecureContents(const TJSONObject* secureContents)
{
    if (!secureContents)
        return false;
    const TJSONPair* member = secureContents->FindPair("fields");
    if (!member)
        return true;
    const auto* fields = dynamic_cast<const TJSONArray*>(member->ValueNode());
    if (!fields || fields->Count() > kMaxSaveFormFields)
        return false;
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const TJSONObject* field = nullptr;
        if (!GetJSONArrayObject(fields, i, field))
            return false;
        for (const char* name : {"designation", "type", "name", "value"}) {
            const TJSONPair* pair = field->FindPair(name);
            const TJSONValue* value = pair ? pair->ValueNode() : nullptr;
            // Numbers need their own test because they pass the string cast, as in StringMember.
            if (value &&
                (!dynamic_cast<const TJSONString*>(value) || dynamic_cast<const TJSONNumber*>(value)))
                return false;
        }
    }
    return true;
}

// Each failure on the way ends in nullptr, which the caller treats as having no library answer, so
// saving goes on with the page's own data. The session has to be created before either text is
// set, and it is closed before the answer is parsed.
std::unique_ptr<TJSONObject> NoeticSaveAnswer(const QString& noeticFolder, const TJSONObject& document)
{
    if (!NoeticLibraryExists(noeticFolder))
        return nullptr;
    TLmNoetic noetic(noeticFolder);
    const int session = noetic.CreateSession(5);
    if (session == 0) {
        TLmLog::ErrorNamed(kSource,
                           QStringLiteral("lockmere_noeticext_session_create(%1) = %2").arg(5).arg(0));
        return nullptr;
    }
    QByteArray collected = JSONToText(&document);
    noetic.SetItemJson(session, "{}");
    noetic.SetCollectedJson(session, collected);
    QByteArray answer = noetic.Execute(session);
    noetic.CloseSession(session);
    WipeBytes(collected);
    // Text that does not begin with a brace is not parsed at all and counts as no answer.
    std::unique_ptr<TJSONObject> parsed = answer.startsWith('{') ? ParseJSONObject(answer) : nullptr;
    WipeBytes(answer);
    return parsed;
}

QString SaveTitle(const TJSONObject& login, const TJSONObject* libraryAnswer)
{
    QString title = ReadJSONWideString(ReadJSONObject(libraryAnswer, "overview"), "title");
    if (title.isEmpty())
        title = StripWwwPrefix(ExtractHost(ReadJSONWideString(&login, "tabURL")));
    if (title.isEmpty())
        title = ReadJSONWideString(ReadJSONObject(&login, "overview"), "title");
    return title;
}

namespace {

// A set hook answers alone and the stored settings are not read.
bool Setting(const TSaveRoadHooks& hooks, TSettingIndex index)
{
    return hooks.readSetting ? hooks.readSetting(index) : ReadSettingBoolEx(index, false);
}

// Step 8: false when the road ends here.
bool UnlockOnSecureDesktop(TKeychain& vault, const TSaveLoginRequest& request, const TSaveRoadHooks& hooks)
{
    // True does not promise an open vault: the caller tests IsLocked again and falls back to the
    // unlock window.
    if (!hooks.secureDesktopLogin)
        return true;
    const QString title = Translate("Unlock to save this Login");
    // Each pass asks for the password once. The loop ends with an accepted password, a cancel, an
    // unusable desktop or a declined retry, and also when the vault is found unlocked at the top
    // of a pass.
    while (vault.IsLocked()) {
        int answer = 0;
        {
            // The inner block ends this modal section before the one for the retry question
            // begins, so the two do not nest.
            const TModalSection modal(hooks.beginModal, hooks.endModal);
            ISecureStringW password = NewSecureStringW(QStringView());
            answer = hooks.secureDesktopLogin(request.owner, title, password);
            // A negative answer is no refusal by the user, so the road continues with the vault
            // still locked.
            if (answer < 0)
                return true;
            if (answer == 0)
                return false;
            if (password && vault.Unlock(password))
                return true;
        }
        const TModalSection modal(hooks.beginModal, hooks.endModal);
        if (!hooks.askRetryUnlock || !hooks.askRetryUnlock(request.owner))
            return false;
    }
    return true;
}

// The tervakeychain format keeps a login's URL list in its contents; without it, a login that
// was saved from these very contents compares equal again.
bool SameContentsWithoutUrls(TKeychain& vault, const QString& location, const QByteArray& contents)
{
    // An unlocked vault is required because the stored contents are read below.
    if (location.isEmpty() || vault.IsLocked())
        return false;
    TLmOverviews logins;
    vault.GetOverviewsByTypes(KindBit(1), true, logins);
    for (const TLmOverview& login : logins) {
        if (login.Location.compare(location, Qt::CaseInsensitive) != 0)
            continue;
        const ISecureStringA stored = vault.GetItemContents(login.Uuid);
        const std::unique_ptr<TJSONObject> parsed = stored ? ParseJSONObjectSecure(stored) : nullptr;
        // Contents without the list need no stripping; the caller has already tried
        // SameLoginExists on them.
        if (!parsed || !parsed->FindPair("URLs"))
            continue;
        RemoveJSONMember(parsed.get(), "URLs");
        QByteArray text = JSONToText(parsed.get());
        // Both sides are JSONToText output, so this compares bytes and not meaning.
        const bool same = text == contents;
        WipeBytes(text);
        if (same)
            return true;
    }
    return false;
}

} // namespace

// The context text steers the road. "manual-save" skips the auto-save permission and the need for
// a real password, "auto-save" adds the early search for a known login, and "change-password" can
// lead to Save3. Other contexts take the common path to Save2.
TSaveDecision DecideSaveLogin(TKeychain* vault, const TSaveLoginRequest& request, const TSaveRoadHooks& hooks)
{
    TSaveDecision none;
    const bool components =
        hooks.componentsPresent ? hooks.componentsPresent() : AreRequiredComponentsPresent();
    if (!components || !vault)
        return none;
    if (hooks.vaultUsable ? !hooks.vaultUsable(*vault) : !IsWritableVaultPath(vault->Path()))
        return none;
    const QString invalid = QStringLiteral("Invalid incoming data from %1").arg(request.sourceName);
    const TJSONObject* payload = request.payload;
    const TJSONObject* login = ReadJSONObject(payload, "login");
    const TJSONObject* overview = ReadJSONObject(login, "overview");
    if (!login || !overview) {
        TLmLog::ErrorNamed(kSource, invalid);
        return none;
    }
    const QString tabUrl = ReadJSONWideString(login, "tabURL");
    const QString location = ReadJSONWideString(overview, "location");
    QString urls = tabUrl;
    if (!location.isEmpty() && location != tabUrl)
        urls = tabUrl.isEmpty() ? location : tabUrl + u'\n' + location;
    // An empty needle is found in every string, so without the first test a request with an empty
    // marker would be refused each time.
    if (!request.signInMarker.isEmpty() && location.contains(request.signInMarker, Qt::CaseInsensitive))
        return none;
    const QString context = ReadJSONWideString(payload, "context");
    const bool manual = context == u"manual-save";
    const QString firstUrl = urls.section(u'\n', 0, 0);
    const QString domain = GetDomainOfURL(firstUrl, false);
    if (!manual && !AutoSaveAllowed(*vault, domain))
        return none;
    const TJSONObject* secure = ReadJSONObject(login, "secureContents");
    // Must precede the form readers. It also rules out a null secure, which is dereferenced
    // further down when it is cloned.
    if (!IsValidSecureContents(secure)) {
        TLmLog::ErrorNamed(kSource, invalid);
        return none;
    }
    ISecureStringW password = FormPassword(secure);
    if (!manual && !HasNonStar(password->View()))
        return none;
    const QStringList domains = GetEquivalentDomains(*vault, domain);
    if (context == u"auto-save") {
        // Passwords cannot be compared while the vault is locked, so the user name decides
        // instead. A form without a user name proves nothing and goes on.
        if (vault->IsLocked()) {
            const QString userName = FormUserName(secure);
            if (!userName.isEmpty() && FindLoginByUsername(*vault, userName, &domains))
                return none;
        } else if (FindLoginByPassword(*vault, password, &domains)) {
            return none;
        }
    }
    const TJSONObject* document = ReadJSONObject(payload, "collectedDocument");
    std::unique_ptr<TJSONObject> answer;
    // Asked before any unlock because the title drawn from the answer is already shown by the
    // unlock prompt.
    if (request.nextGen && document)
        answer = NoeticSaveAnswer(request.noeticFolder, *document);
    const QString title = SaveTitle(*login, answer.get());

    if (vault->IsLocked() && Setting(hooks, siSecureDesktop) &&
        !UnlockOnSecureDesktop(*vault, request, hooks))
        return none;
    std::optional<QPoint> position;
    // Reached still locked when the secure desktop is switched off, has no hook or could not be
    // used.
    if (vault->IsLocked()) {
        if (!hooks.showSave1)
            return none;
        const TModalSection modal(hooks.beginModal, hooks.endModal);
        position = hooks.showSave1(TSave1Args{request.owner, secure, title, urls});
        // A returned position is not enough by itself; what follows reads the vault, so the lock
        // is tested again.
        if (!position || vault->IsLocked())
            return none;
    }

    TSaveDecision decision;
    decision.title = title;
    decision.urls = urls;
    decision.position = position;
    decision.secureContents = secure->Clone();
    TLmOverview found;
    // If no login on these domains holds the form's password, a change-password form falls through
    // and is offered as an ordinary save.
    if (context == u"change-password" && FindLoginByPassword(*vault, password, &domains, &found)) {
        TLastPassword other = FormOtherPassword(secure, password);
        // Exact comparison: a new password that only changes letter case is still offered.
        if (other.Value->Length() == 0 || other.Value->View() == password->View())
            return none;
        decision.window = TSaveWindow::Save3;
        decision.password = other.Value;
        decision.oldPassword = password;
        decision.loginUuid = found.Uuid;
        decision.userName = FormUserName(secure);
        return decision;
    }
    QByteArray contents = JSONToText(secure);
    // The second search scans and parses stored logins, and runs only when the first finds no
    // match.
    const bool same =
        SameLoginExists(*vault, firstUrl, contents) || SameContentsWithoutUrls(*vault, firstUrl, contents);
    WipeBytes(contents);
    if (same)
        return none;
    decision.window = TSaveWindow::Save2;
    if (request.nextGen && document)
        decision.document = document->Clone();
    decision.password = password;
    // With an empty password given, nothing is excluded: the last real password-type value is
    // taken, so a form with the single password "abc" yields "abc" here as well.
    decision.lastPassword = FormOtherPassword(secure, NewSecureStringW(QStringView()));
    return decision;
}

} // namespace lm
