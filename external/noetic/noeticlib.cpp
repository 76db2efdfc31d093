// The stand-in form filler: turns an item and a collected page into a fill script, and a
// submitted form into item fields. The formats are written down in README.md.
#include "agent/app/uNoeticExports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstring>
#include <map>
#include <string>

namespace {

constexpr std::int32_t BuildNumber = 1;

struct TSession
{
    std::int32_t Kind = 0;
    QJsonObject Item;
    QJsonObject Collected;
};

std::map<std::int32_t, TSession> g_sessions;
std::int32_t g_nextSession = 1;
std::string g_answer;
TNoeticLogCallback g_logger = nullptr;

void Log(std::int32_t level, const std::string& message)
{
    if (g_logger)
        g_logger(nullptr, level, "noetic", std::int32_t(message.size()), message.data());
}

QJsonObject Parse(const char* json)
{
    return json ? QJsonDocument::fromJson(QByteArray(json)).object() : QJsonObject();
}

// Every collected field of every document, in page order.
QJsonArray PageFields(const QJsonObject& collected)
{
    QJsonArray all;
    for (const QJsonValue document : collected.value("documents").toArray())
        for (const QJsonValue field : document.toObject().value("fields").toArray())
            all.append(field);
    return all;
}

bool IsVisible(const QJsonObject& field)
{
    return field.value("visible").toBool(true);
}

QString Type(const QJsonObject& field)
{
    return field.value("type").toString().toLower();
}

QString DesignatedValue(const QJsonObject& contents, const QString& designation)
{
    for (const QJsonValue field : contents.value("fields").toArray())
        if (field.toObject().value("designation").toString().compare(designation, Qt::CaseInsensitive) == 0)
            return field.toObject().value("value").toString();
    return {};
}

QJsonArray Step(const QString& opid, const QString& value)
{
    return QJsonArray{"fill_by_opid", opid, value};
}

QJsonArray LoginScript(const QJsonObject& contents, const QJsonArray& fields)
{
    QJsonArray script;
    int password = -1;
    for (int i = 0; i < fields.size() && password < 0; ++i)
        if (IsVisible(fields[i].toObject()) && Type(fields[i].toObject()) == "password")
            password = i;
    if (password < 0)
        return script;
    for (int i = password - 1; i >= 0; --i) {
        const QJsonObject field = fields[i].toObject();
        const QString type = Type(field);
        if (IsVisible(field) && (type == "text" || type == "email")) {
            script.append(Step(field.value("opid").toString(), DesignatedValue(contents, "username")));
            break;
        }
    }
    script.append(
        Step(fields[password].toObject().value("opid").toString(), DesignatedValue(contents, "password")));
    return script;
}

// Cards and identities: each section field fills the page field of that name or identifier.
QJsonArray SectionScript(const QJsonObject& contents, const QJsonArray& fields)
{
    QJsonArray script;
    for (const QJsonValue section : contents.value("sections").toArray())
        for (const QJsonValue itemField : section.toObject().value("fields").toArray()) {
            const QString name = itemField.toObject().value("n").toString();
            const QString value = itemField.toObject().value("v").toVariant().toString();
            if (name.isEmpty() || value.isEmpty())
                continue;
            for (const QJsonValue pageField : fields) {
                const QJsonObject field = pageField.toObject();
                if (IsVisible(field) &&
                    (field.value("htmlName").toString().compare(name, Qt::CaseInsensitive) == 0 ||
                     field.value("htmlID").toString().compare(name, Qt::CaseInsensitive) == 0)) {
                    script.append(Step(field.value("opid").toString(), value));
                    break;
                }
            }
        }
    return script;
}

QJsonObject SubmittedItem(const QJsonObject& collected)
{
    QJsonArray fields;
    for (const QJsonValue value : PageFields(collected)) {
        const QJsonObject field = value.toObject();
        const QString type = Type(field);
        if (field.value("value").toString().isEmpty() ||
            (type != "text" && type != "email" && type != "password"))
            continue;
        const bool password = type == "password";
        fields.append(QJsonObject{{"name", field.value("htmlName").toString()},
                                  {"value", field.value("value").toString()},
                                  {"type", password ? "P" : "T"},
                                  {"designation", password ? "password" : "username"}});
    }
    const QString url = collected.value("url").toString();
    return QJsonObject{{"overview", QJsonObject{{"title", QUrl(url).host()}, {"url", url}}},
                       {"details", QJsonObject{{"fields", fields}}}};
}

void Overwrite(std::string& text)
{
    std::memset(text.data(), 'x', text.size());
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
    Overwrite(g_answer);
    const auto found = g_sessions.find(session);
    if (found == g_sessions.end()) {
        Log(5, "no session " + std::to_string(session));
        g_answer = "{}";
        return g_answer.c_str();
    }
    const TSession& s = found->second;
    QJsonObject answer;
    if (s.Kind == 5) {
        answer = SubmittedItem(s.Collected);
    } else {
        const QJsonObject contents = s.Item.value("secureContents").toObject();
        const QJsonArray fields = PageFields(s.Collected);
        answer["script"] = s.Kind == 1 ? LoginScript(contents, fields) : SectionScript(contents, fields);
    }
    g_answer = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    return g_answer.c_str();
}
}
