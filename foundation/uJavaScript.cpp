/*
 * Wraps script objects of a SpiderMonkey engine for use from C++, and prepares text, JSON files
 * and dates for scripts. A TLmObject registers with its engine when built and leaves it when
 * destroyed; Release cuts the tie early, after which the property accessors report failure or give
 * empty results. Those accessors check the tie first, then open a TScope, hold script values in
 * rooted variables, and pass engine errors to RaisePendingError, which can throw ELmJavaScript.
 * EvalJSONFile joins the two halves: it reads a file through ReadJSONFileForEval, parses it and
 * hands back a wrapped object.
 */
#include "foundation/uJavaScript.h"

#include "foundation/rxqRegEx.h"
#include "foundation/uCodePage.h"
#include "foundation/uEngine.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"

#include <js/JSON.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace lm {

// Roots the object for as long as this wrapper lives. Attach comes last, so that an exception from
// RaisePendingError, after which no destructor runs, leaves no dead pointer registered with the
// engine.
TLmObject::TLmObject(JS::HandleObject object, TLmEngine& engine) : m_engine(&engine)
{
    TLmEngine::TScope scope(engine);
    JS::RootedObject local(scope.cx(), object);
    // An object of another engine of this thread is reached through a wrapper.
    if (local && !JS_WrapObject(scope.cx(), &local))
        engine.RaisePendingError();
    m_object.init(scope.cx(), local);
    engine.Attach(this);
}

TLmObject::~TLmObject()
{
    if (m_engine)
        m_engine->Detach(this);
}

void TLmObject::Release()
{
    // Drops the root while the engine can still be used; the null engine pointer then keeps the
    // destructor from calling Detach.
    m_object.reset();
    m_engine = nullptr;
}

JS::HandleObject TLmObject::GetHandle() const
{
    // The handle refers to m_object itself, so it must not be used after this wrapper is gone.
    return m_object;
}

// Checks neither m_engine nor m_object and opens no scope: the caller must have done both. A
// failed name conversion and a failed property read, such as a getter that throws, end alike in
// RaisePendingError.
bool TLmObject::Get(QByteArrayView name, JS::MutableHandleValue value) const
{
    JSContext* cx = m_engine->GetContext();
    JS::RootedId id(cx);
    if (m_engine->NameToId(name, &id) && JS_GetPropertyById(cx, m_object, id, value))
        return true;
    return m_engine->RaisePendingError();
}

// Has the same preconditions as Get. `value` must already belong to the engine's current
// compartment, which is why SetObject wraps its value first.
bool TLmObject::Set(QByteArrayView name, JS::HandleValue value)
{
    JSContext* cx = m_engine->GetContext();
    JS::RootedId id(cx);
    if (m_engine->NameToId(name, &id) && JS_SetPropertyById(cx, m_object, id, value))
        return true;
    return m_engine->RaisePendingError();
}

// Lists the object's own enumerable properties. One name that cannot be converted drops the whole
// list, so a caller never sees part of it.
QByteArrayList TLmObject::GetNames() const
{
    QByteArrayList names;
    if (!m_engine || !m_object)
        return names;
    TLmEngine::TScope scope(*m_engine);
    JSContext* cx = scope.cx();
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    if (!JS_Enumerate(cx, m_object, &ids)) {
        m_engine->RaisePendingError();
        return names;
    }
    JS::RootedValue key(cx);
    for (size_t i = 0; i < ids.length(); ++i) {
        QByteArray name;
        // An array index comes as an integer id, not a string, so each id is made a value first
        // and then text.
        if (!JS_IdToValue(cx, ids[i], &key) || !m_engine->ValueToBytes(key, name)) {
            m_engine->RaisePendingError();
            return {};
        }
        names.append(std::move(name));
    }
    return names;
}

QStringList TLmObject::GetNamesW() const
{
    QStringList names;
    for (const QByteArray& name : GetNames())
        names.append(Utf8OrAnsiToWide(name));
    return names;
}

int TLmObject::TypeOfProperty(QByteArrayView name) const
{
    if (!m_engine || !m_object)
        return 0;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue value(scope.cx());
    if (!Get(name, &value))
        return 0;
    const JSType type = JS_TypeOfValue(scope.cx(), value);
    // Types that follow JSTYPE_BOOLEAN in the enumeration, such as symbols, give 0, as do
    // undefined, a missing property and a failure. A null property counts as an object.
    return type <= JSTYPE_BOOLEAN ? int(type) : 0;
}

// Gives 0 for anything but an array, even for an object with a length property. A script array can
// hold up to 2^32 - 1 elements, so the count is capped at INT_MAX.
int TLmObject::Length() const
{
    if (!m_engine || !m_object)
        return 0;
    TLmEngine::TScope scope(*m_engine);
    JSContext* cx = scope.cx();
    bool isArray = false;
    uint32_t length = 0;
    if (!JS::IsArrayObject(cx, m_object, &isArray) ||
        (isArray && !JS::GetArrayLength(cx, m_object, &length))) {
        m_engine->RaisePendingError();
        return 0;
    }
    return isArray ? int(std::min<uint32_t>(length, INT_MAX)) : 0;
}

// Unlike GetObject, leaves `item` untouched when it fails. A negative index is refused up front,
// since the cast to uint32_t would turn -1 into 4294967295.
bool TLmObject::GetItemObject(int index, ILmObject& item) const
{
    if (!m_engine || !m_object || index < 0)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue value(scope.cx());
    if (!JS_GetElement(scope.cx(), m_object, uint32_t(index), &value)) {
        m_engine->RaisePendingError();
        return false;
    }
    if (!value.isObject())
        return false;
    JS::RootedObject object(scope.cx(), &value.toObject());
    item = WrapJSObject(object, *m_engine);
    return true;
}

QByteArray TLmObject::GetItem(int index) const
{
    QByteArray text;
    if (!m_engine || !m_object || index < 0)
        return text;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue value(scope.cx());
    if (!JS_GetElement(scope.cx(), m_object, uint32_t(index), &value) || !m_engine->ValueToBytes(value, text))
        m_engine->RaisePendingError();
    return text;
}

QString TLmObject::GetItemW(int index) const
{
    return Utf8OrAnsiToWide(GetItem(index));
}

int TLmObject::IndexOf(const QString& text) const
{
    return IndexOfFirst(Length(), text);
}

// Compares without regard to case and returns the first match, or -1. Each step reads its element
// from the engine again, so a long list costs one scope and one conversion per element.
int TLmObject::IndexOfFirst(int count, const QString& text) const
{
    for (int i = 0; i < count; ++i)
        if (GetItemW(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A missing property reads as undefined and counts as success with an empty value; false means
// that the wrapper is released or the engine failed.
bool TLmObject::GetString(QByteArrayView name, QByteArray& value) const
{
    value.clear();
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx());
    if (!Get(name, &property))
        return false;
    if (!property.isUndefined() && !m_engine->ValueToBytes(property, value))
        return m_engine->RaisePendingError();
    return true;
}

bool TLmObject::GetStringW(QByteArrayView name, QString& value) const
{
    QByteArray text;
    const bool ok = GetString(name, text);
    // Set on failure as well, so no old text stays in `value`.
    value = Utf8OrAnsiToWide(text);
    return ok;
}

bool TLmObject::GetNumber(QByteArrayView name, double& value) const
{
    value = 0;
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx());
    if (!Get(name, &property))
        return false;
    if (property.isUndefined())
        return true;
    // Converted into a local first, so `value` stays 0 when the conversion fails. Script rules
    // apply: the string "12" gives 12, and an object may run its own valueOf.
    double number = 0;
    if (!JS::ToNumber(scope.cx(), property, &number))
        return m_engine->RaisePendingError();
    value = number;
    return true;
}

bool TLmObject::GetInteger(QByteArrayView name, qint32& value) const
{
    value = 0;
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx());
    if (!Get(name, &property))
        return false;
    // As in GetNumber, a missing property gives 0 and true.
    if (property.isUndefined())
        return true;
    qint32 number = 0;
    if (!m_engine->ValueToInteger(property, number))
        return false;
    value = number;
    return true;
}

bool TLmObject::GetBoolean(QByteArrayView name, bool& value) const
{
    value = false;
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx());
    if (!Get(name, &property))
        return false;
    // Only a real boolean counts: 1 or "true" gives false, though the call still succeeds.
    value = property.isBoolean() && property.toBoolean();
    return true;
}

// Here a missing property is a failure, unlike in GetString or GetNumber: undefined, null and
// primitives all return false and leave `value` null.
bool TLmObject::GetObject(QByteArrayView name, ILmObject& value) const
{
    value = nullptr;
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx());
    if (!Get(name, &property) || !property.isObject())
        return false;
    JS::RootedObject object(scope.cx(), &property.toObject());
    value = WrapJSObject(object, *m_engine);
    return true;
}

bool TLmObject::SetInteger(QByteArrayView name, qint32 value)
{
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx(), JS::Int32Value(value));
    return Set(name, property);
}

bool TLmObject::SetObject(QByteArrayView name, const ILmObject& value)
{
    // A value that was itself released has no object any more and is refused.
    if (!m_engine || !m_object || !value || !value->m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    JS::RootedValue property(scope.cx(), JS::ObjectValue(*value->m_object));
    // The value may come from another engine of this thread; it has to be wrapped for this
    // compartment before it can be stored.
    if (!JS_WrapValue(scope.cx(), &property))
        return m_engine->RaisePendingError();
    return Set(name, property);
}

bool TLmObject::SetString(QByteArrayView name, QByteArrayView value)
{
    if (!m_engine || !m_object)
        return false;
    TLmEngine::TScope scope(*m_engine);
    // Rooted at once, because setting the property can allocate and so start a garbage collection.
    JS::RootedString string(scope.cx(), m_engine->NewString(value));
    if (!string)
        return m_engine->RaisePendingError();
    JS::RootedValue property(scope.cx(), JS::StringValue(string));
    return Set(name, property);
}

// Each call makes a new wrapper, so two ILmObject pointers may differ and still stand for the same
// script object.
ILmObject WrapJSObject(JS::HandleObject object, TLmEngine& engine)
{
    return std::make_shared<TLmObject>(object, engine);
}

// ---------------------------------------------------------------------------------------

namespace {

// Calls put with each piece of the escaped text.
template <typename Put> void Escape(QByteArrayView text, char quote, Put&& put)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older script engines treat as line
        // ends inside a string literal. The i + 2 < n test keeps a cut-off sequence at the end
        // from being read past.
        if (c == '\xE2' && i + 2 < n && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            put(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 2;
            continue;
        }
        switch (c) {
        case '\\':
            put("\\\\");
            break;
        case '\x1F':
            put("\\u001F");
            break;
        case '\r':
            put("\\r");
            break;
        case '\n':
            put("\\n");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            // Only the quote passed in is escaped: with '"' the text it's stays as it is.
            if (c == quote) {
                const char quoted[] = {'\\', quote, '\0'};
                put(quoted);
            } else {
                const char plain[] = {c, '\0'};
                // The length is given explicitly, since a zero byte would otherwise make an empty
                // piece and vanish from the output.
                put(QByteArrayView(plain, 1));
            }
        }
    }
}

} // namespace

QByteArray EscapeJSString(QByteArrayView text, char quote)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8 + 8);
    Escape(text, quote, [&out](QByteArrayView piece) { out += piece; });
    return out;
}

ISecureStringA EscapeJSString(const ISecureStringA& text, char quote)
{
    if (!text)
        return nullptr;
    const QByteArrayView source = text->Text().view();
    qsizetype size = 0;
    // A first pass only counts, so that the wiped buffer is allocated once at its exact size and
    // no outgrown copy of the secret is left behind. Both passes must get the same text and quote,
    // or the second would overrun the buffer.
    Escape(source, quote, [&size](QByteArrayView piece) { size += piece.size(); });
    auto buffer = std::make_shared<TWipedBuffer<char>>(size);
    char* p = buffer->data();
    Escape(source, quote, [&p](QByteArrayView piece) {
        std::memcpy(p, piece.data(), size_t(piece.size()));
        p += piece.size();
    });
    return std::make_shared<const TSecureStringA>(std::move(buffer));
}

// Puts null where a member has a name and colon but no value before the closing brace: {"a": }
// becomes {"a":null }. A value missing before a comma is not filled in.
QByteArray FixJSONNulls(QByteArray text)
{
    QByteArray out;
    qsizetype copied = 0;
    try {
        TrxqRegExpr re;
        re.SetPattern(R"(\"\:\s*\})");
        qsizetype length = 0;
        for (qsizetype pos = re.Search(text, 1, length); pos > 0;
             pos = re.Search(text, pos + length, length)) {
            // Search counts from 1 and the match begins at the quote, so pos - 1 + 2 is the offset
            // just after the colon. In {"a": } pos is 4 and the offset 5.
            const qsizetype afterColon = pos - 1 + 2;
            out += QByteArrayView(text).sliced(copied, afterColon - copied);
            out += "null";
            copied = afterColon;
        }
    } catch (const ELockmere&) {
        // A failed search leaves the rest of the text as it is.
    }
    // Nothing was inserted, so the text goes back unchanged.
    if (copied == 0)
        return text;
    out += QByteArrayView(text).sliced(copied);
    return out;
}

// `defaultText` is both the fallback and the pattern for the brackets: with {} the file must begin
// with { and is cut after its last }, so {"a":1}); gives ({"a":1}). With an empty default neither
// check is made.
QByteArray ReadJSONFileForEval(const QString& fileName, QByteArrayView defaultText)
{
    QByteArray text = ReadFileText(fileName);
    // A byte-order mark or white space before the value is no reason to drop the file.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    qsizetype lead = 0;
    while (lead < text.size() &&
           (text[lead] == ' ' || text[lead] == '\t' || text[lead] == '\r' || text[lead] == '\n'))
        ++lead;
    text.remove(0, lead);
    if (text.isEmpty()) {
        text = defaultText.toByteArray();
    } else if (!defaultText.isEmpty()) {
        const char last = defaultText.back();
        if (text.front() != defaultText.front()) {
            text = defaultText.toByteArray();
        } else if (text.back() != last) {
            // Without any closing bracket the text stays whole, and it is left to the parser to
            // reject it.
            const qsizetype end = text.lastIndexOf(last);
            if (end >= 0)
                text.truncate(end + 1);
        }
    }
    // In the parentheses a script evaluation reads a leading { as an object literal, not as a
    // block.
    return '(' + text + ')';
}

QByteArray StringsToJSONArray(const QStringList& lines)
{
    QByteArray out = "[";
    bool first = true;
    for (const QString& line : lines) {
        // Empty lines are skipped, so positions in the array need not match those in `lines`: a,
        // an empty line and b give ["a","b"].
        if (line.isEmpty())
            continue;
        if (!first)
            out += ',';
        first = false;
        out += '"';
        // Control characters the escaping leaves alone would make the array invalid JSON.
        for (char c : EscapeJSString(line.toUtf8(), '"')) {
            // The cast matters: where char is signed, UTF-8 bytes from 80 hex are negative and
            // would pass for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

QByteArray WideTextToJSONArray(const QString& text)
{
    QStringList lines;
    qsizetype begin = 0;
    // Runs one step past the end, so that the last line is added without a line break after it.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.mid(begin, i - begin));
        // CR LF counts as one break: in a CR LF b the line a ends at 1, i skips to 2 and the next
        // line begins at 3.
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    return StringsToJSONArray(lines);
}

bool EvalJSONFile(TLmEngine& engine, const QString& fileName, QByteArrayView defaultText, ILmObject& out)
{
    const QByteArray wrapped = ReadJSONFileForEval(fileName, defaultText);
    // Takes off the parentheses again, which JSON does not allow. They are always there, so the
    // size is at least 2.
    const QByteArrayView json = QByteArrayView(wrapped).sliced(1, wrapped.size() - 2);
    TLmEngine::TScope scope(engine);
    JSContext* cx = scope.cx();
    // One character per byte, as every text the engine's scripts see.
    JS::RootedString text(cx, engine.NewString(json));
    JS::RootedValue value(cx);
    bool parsed = false;
    try {
        // The text is parsed as JSON and not evaluated, so nothing in the file runs as script.
        parsed = text && JS_ParseJSON(cx, text, &value);
        if (!parsed)
            return engine.RaisePendingError();
    } catch (const ELmJavaScript& e) {
        // Thrown again with the file name added and the line kept, as the engine's own message
        // does not know the file.
        throw ELmJavaScript(QStringLiteral("%1 (%2)").arg(e.Message(), fileName), e.Line());
    }
    // Valid JSON that is a bare number, string or null gives false and leaves `out` as it was.
    if (!value.isObject())
        return false;
    JS::RootedObject object(cx, &value.toObject());
    out = WrapJSObject(object, engine);
    return true;
}

namespace {

constexpr qint64 kSecondsPerDay = 86400;

} // namespace

// The offset in force right now, as a fraction of a day: two hours are 7200 / 86400, about 0.0833.
double LocalTimeOffset()
{
    return double(LocalOffsetAt(qint64(std::time(nullptr)))) / double(kSecondsPerDay);
}

TDateTime UnixToLocalDateTime(qint64 seconds)
{
    // The offset is looked up for the given moment, not for today, so a summer date converted in
    // winter keeps its summer time.
    return double(seconds + LocalOffsetAt(seconds)) / double(kSecondsPerDay) + UnixDateDelta;
}

qint64 LocalDateTimeToUnix(TDateTime value)
{
    // A fraction of a day is seldom exact in binary, so the product may land just beside a whole
    // second; the rounding below corrects that.
    const double local = (value - UnixDateDelta) * double(kSecondsPerDay);
    // Converting NaN, an infinity or a value beyond the qint64 range to an integer is undefined,
    // so these are stopped here. The 0 returned is also the valid result for the start of the Unix
    // epoch.
    if (!std::isfinite(local) || std::fabs(local) > 1e15)
        return 0;
    // Offsets are whole seconds, so rounding first rounds the result alike.
    return LocalSecondsToUnix(qint64(std::nearbyint(local)));
}

} // namespace lm
