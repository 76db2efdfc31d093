// The stand-in form filler: turns an item and a collected page into a fill script, and a
// submitted form into item fields. The formats are written down in README.md. Items, pages and
// answers are read and built with the wiping JSON nodes, and the answer is kept in a buffer
// that is zeroed before it is freed: passwords pass through here.
#include "agent/app/uNoeticExports.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSecureString.h"

#include <QUrl>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lm;

constexpr std::int32_t BuildNumber = 1;

struct TSession
{
    std::int32_t Kind = 0;
    // Both start as empty objects, so a session can be executed before either text is set.
    std::unique_ptr<TJSONObject> Item = std::make_unique<TJSONObject>();
    std::unique_ptr<TJSONObject> Collected = std::make_unique<TJSONObject>();
};

std::map<std::int32_t, TSession> g_sessions;
// Numbers start at 1 because 0 is the answer to a refused session_create.
std::int32_t g_nextSession = 1;
// One buffer for the whole library: the pointer that execute returns leads into it, whichever
// session asked.
std::string g_answer;
TNoeticLogCallback g_logger = nullptr;

void Log(std::int32_t level, const std::string& message)
{
    if (g_logger)
        g_logger(nullptr, level, "noetic", std::int32_t(message.size()), message.data());
}

// A null text and one that does not parse both give an empty object, so a session's Item and
// Collected are not null after a set call.
std::unique_ptr<TJSONObject> Parse(const char* json)
{
    std::unique_ptr<TJSONObject> parsed =
        json ? ParseJSONObjectSecure(NewSecureStringA(QByteArrayView(json))) : nullptr;
    return parsed ? std::move(parsed) : std::make_unique<TJSONObject>();
}

// Takes a null object and answers null for a missing member; the readers below rely on this to
// chain lookups without checks of their own.
const TJSONValue* Member(const TJSONObject* object, QByteArrayView name)
{
    const TJSONPair* pair = object ? object->FindPair(name) : nullptr;
    return pair ? pair->ValueNode() : nullptr;
}

// A string or number member's text, borrowed; empty for anything else.
QStringView Text(const TJSONObject* object, QByteArrayView name)
{
    const auto* text = dynamic_cast<const TJSONString*>(Member(object, name));
    return text ? text->Text() : QStringView();
}

const TJSONArray* Array(const TJSONObject* object, QByteArrayView name)
{
    return dynamic_cast<const TJSONArray*>(Member(object, name));
}

// Elements that are not objects are skipped and a null array gives an empty list. The pointers are
// borrowed from the tree, which must outlive them.
std::vector<const TJSONObject*> Objects(const TJSONArray* array)
{
    std::vector<const TJSONObject*> objects;
    for (qsizetype i = 0; array && i < array->Count(); ++i)
        if (const auto* object = dynamic_cast<const TJSONObject*>(array->ElementAt(i)))
            objects.push_back(object);
    return objects;
}

bool Same(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Every collected field of every document, in page order.
std::vector<const TJSONObject*> PageFields(const TJSONObject* collected)
{
    std::vector<const TJSONObject*> all;
    for (const TJSONObject* document : Objects(Array(collected, "documents")))
        for (const TJSONObject* field : Objects(Array(document, "fields")))
            all.push_back(field);
    return all;
}

// Only a literal false hides a field; one without the member, or with another kind of value there,
// counts as visible.
bool IsVisible(const TJSONObject* field)
{
    return dynamic_cast<const TJSONFalse*>(Member(field, "visible")) == nullptr;
}

bool IsType(const TJSONObject* field, QStringView type)
{
    return Same(Text(field, "type"), type);
}

// The first field with the designation wins, even when its value is empty. The view is borrowed
// from contents.
QStringView DesignatedValue(const TJSONObject* contents, QStringView designation)
{
    for (const TJSONObject* field : Objects(Array(contents, "fields")))
        if (Same(Text(field, "designation"), designation))
            return Text(field, "value");
    return {};
}

std::unique_ptr<TJSONString> Wiped(QStringView text)
{
    return std::make_unique<TJSONString>(text, true);
}

// Appends one step as an array of three strings, for example fill_by_opid, f2, ann: the action,
// the page field, the value.
void AddStep(TJSONArray& script, QStringView opid, QStringView value)
{
    auto step = std::make_unique<TJSONArray>();
    step->Add(Wiped(u"fill_by_opid"));
    step->Add(Wiped(opid));
    step->Add(Wiped(value));
    script.Add(std::move(step));
}

void AddMember(TJSONObject& object, QStringView name, std::unique_ptr<TJSONValue> value)
{
    object.AddPair(std::make_unique<TJSONPair>(Wiped(name), std::move(value)));
}

// Picks the first visible password field, then goes back from it to the nearest visible text or
// email field for the user name. With text at 0, a hidden email at 1 and passwords at 2 and 3, the
// script fills 0 and then 2. Without a user name field it holds the password step alone.
std::unique_ptr<TJSONArray> LoginScript(const TJSONObject* contents,
                                        const std::vector<const TJSONObject*>& fields)
{
    auto script = std::make_unique<TJSONArray>();
    std::size_t password = 0;
    while (password < fields.size() &&
           !(IsVisible(fields[password]) && IsType(fields[password], u"password")))
        ++password;
    // No visible password field means an empty script, so a user name is not filled by itself.
    if (password == fields.size())
        return script;
    // The test comes before the decrement: with the password at 2 the loop sees 1 and 0, and with
    // the password at 0 it does not run, so the unsigned index never wraps in use.
    for (std::size_t i = password; i-- > 0;) {
        if (IsVisible(fields[i]) && (IsType(fields[i], u"text") || IsType(fields[i], u"email"))) {
            AddStep(*script, Text(fields[i], "opid"), DesignatedValue(contents, u"username"));
            break;
        }
    }
    AddStep(*script, Text(fields[password], "opid"), DesignatedValue(contents, u"password"));
    return script;
}

// Cards and identities: each section field fills the page field of that name or identifier.
std::unique_ptr<TJSONArray> SectionScript(const TJSONObject* contents,
                                          const std::vector<const TJSONObject*>& fields)
{
    auto script = std::make_unique<TJSONArray>();
    for (const TJSONObject* section : Objects(Array(contents, "sections")))
        for (const TJSONObject* itemField : Objects(Array(section, "fields"))) {
            const QStringView name = Text(itemField, "n");
            const QStringView value = Text(itemField, "v");
            // An empty name would match page fields that have no name or identifier.
            if (name.isEmpty() || value.isEmpty())
                continue;
            // The search stops at the first match in page order, so one item field makes at most
            // one step.
            for (const TJSONObject* field : fields)
                if (IsVisible(field) &&
                    (Same(Text(field, "htmlName"), name) || Same(Text(field, "htmlID"), name))) {
                    AddStep(*script, Text(field, "opid"), value);
                    break;
                }
        }
    return script;
}

// Takes the filled-in password, text and email fields of the page, hidden ones included, since
// visibility is not asked here. Text and email fields alike get the designation username, so a
// form with both yields two of them.
std::unique_ptr<TJSONObject> SubmittedItem(const TJSONObject* collected)
{
    auto fields = std::make_unique<TJSONArray>();
    for (const TJSONObject* field : PageFields(collected)) {
        const bool password = IsType(field, u"password");
        if (Text(field, "value").isEmpty() ||
            !(password || IsType(field, u"text") || IsType(field, u"email")))
            continue;
        auto item = std::make_unique<TJSONObject>();
        AddMember(*item, u"name", Wiped(Text(field, "htmlName")));
        AddMember(*item, u"value", Wiped(Text(field, "value")));
        AddMember(*item, u"type", Wiped(password ? u"P" : u"T"));
        AddMember(*item, u"designation", Wiped(password ? u"password" : u"username"));
        fields->Add(std::move(item));
    }
    const QStringView url = Text(collected, "url");
    auto overview = std::make_unique<TJSONObject>();
    // The title is the host part of the page's URL, and empty when the URL has none.
    AddMember(*overview, u"title", Wiped(QUrl(url.toString()).host()));
    AddMember(*overview, u"url", Wiped(url));
    auto details = std::make_unique<TJSONObject>();
    AddMember(*details, u"fields", std::move(fields));
    auto answer = std::make_unique<TJSONObject>();
    AddMember(*answer, u"overview", std::move(overview));
    AddMember(*answer, u"details", std::move(details));
    return answer;
}

void Overwrite(std::string& text)
{
    std::memset(text.data(), 'x', text.size());
}

// The answer takes the text's place in a buffer that was overwritten first; the text is zeroed.
void SetAnswer(QByteArray text)
{
    // The overwrite has to come before clear, which sets the size to 0 and would leave it nothing
    // to cover.
    Overwrite(g_answer);
    g_answer.clear();
    // Room is made before the append, so that the append does not move the buffer while it holds
    // the answer.
    if (std::size_t(text.size()) > g_answer.capacity()) {
        std::string().swap(g_answer);
        g_answer.reserve(std::size_t(text.size()));
    }
    g_answer.append(text.constData(), std::size_t(text.size()));
    // Callers hand over a temporary: on a shared QByteArray fill would detach first and zero the
    // copy instead.
    text.fill('\0');
}

} // namespace

extern "C" {

std::int32_t lockmere_noeticext_build_number(std::int32_t)
{
    return BuildNumber;
}

void lockmere_noeticext_init(std::int32_t) {}

void lockmere_noeticext_close(std::int32_t)
{
    // The session counter is not reset, so a number from before the close does not name a later
    // session.
    g_sessions.clear();
    g_logger = nullptr;
}

#ifndef NOETIC_WITHOUT_LOGGER
void lockmere_noeticext_logger(TNoeticLogCallback callback)
{
    g_logger = callback;
}
#endif

std::int32_t lockmere_noeticext_session_create(std::int32_t kind)
{
    // Kind 1 gets the login script, 5 the submitted item, and 2 to 4 the section script.
    if (kind < 1 || kind > 5)
        return 0;
    const std::int32_t session = g_nextSession++;
    g_sessions[session].Kind = kind;
    Log(3, "session " + std::to_string(session) + " of kind " + std::to_string(kind));
    return session;
}

std::int32_t lockmere_noeticext_session_close(std::int32_t session)
{
    // The answer is the library's: callers copy it before this.
    Overwrite(g_answer);
    // Gives 1 when the session existed and 0 when it did not; the answer is overwritten in either
    // case.
    return std::int32_t(g_sessions.erase(session));
}

void lockmere_noeticext_session_set_item_json(std::int32_t session, const char* json)
{
    if (auto found = g_sessions.find(session); found != g_sessions.end())
        found->second.Item = Parse(json);
}

void lockmere_noeticext_session_set_collected_json(std::int32_t session, const char* json)
{
    if (auto found = g_sessions.find(session); found != g_sessions.end())
        found->second.Collected = Parse(json);
}

const char* lockmere_noeticext_session_execute(std::int32_t session)
{
    const auto found = g_sessions.find(session);
    // An unknown session gets an empty JSON object, so the caller can parse the answer without a
    // null check.
    if (found == g_sessions.end()) {
        Log(5, "no session " + std::to_string(session));
        SetAnswer(QByteArray("{}"));
        return g_answer.c_str();
    }
    const TSession& s = found->second;
    std::unique_ptr<TJSONObject> answer;
    if (s.Kind == 5) {
        answer = SubmittedItem(s.Collected.get());
    } else {
        // The script builders read contents through Member, so a null here leads to empty values
        // and not to a crash.
        const TJSONObject* contents = ReadJSONObject(s.Item.get(), "secureContents");
        const std::vector<const TJSONObject*> fields = PageFields(s.Collected.get());
        answer = std::make_unique<TJSONObject>();
        AddMember(*answer, u"script",
                  s.Kind == 1 ? LoginScript(contents, fields) : SectionScript(contents, fields));
    }
    SetAnswer(JSONToText(answer.get()));
    // The pointer holds until the next execute or session_close of any session, as they share the
    // buffer.
    return g_answer.c_str();
}
}
