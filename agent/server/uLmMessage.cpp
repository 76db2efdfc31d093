/*
 * Builds an outgoing message as a JSON tree that comes into being at the first call that needs it.
 * The path setters share one pattern: Walk finds or makes the object that holds the last name, and
 * the setter then writes that one member. Members that arrive as text go through ParseKind, which
 * hands back a value of the wanted kind or null, so a text of another kind is not put into the
 * tree.
 */
#include "agent/server/uLmMessage.h"

#include "foundation/uJSONParser.h"

namespace lm {

namespace {

// A string is taken as it stands, without parsing, and so cannot fail. Any kind other than kString
// and kObject is treated as an array. A failed parse gives null, which fails both casts.
std::unique_ptr<TJSONValue> ParseKind(QByteArrayView text, int kind)
{
    if (kind == TLmMessage::kString)
        return std::make_unique<TJSONString>(text, true);
    std::unique_ptr<TJSONValue> value = ParseJSONValue(text, true);
    const bool fits = kind == TLmMessage::kObject ? dynamic_cast<TJSONObject*>(value.get()) != nullptr
                                                  : dynamic_cast<TJSONArray*>(value.get()) != nullptr;
    return fits ? std::move(value) : nullptr;
}

} // namespace

TLmMessage::TLmMessage(int version) : m_version(version) {}

TJSONObject* TLmMessage::Root()
{
    // Version goes in before payload, and the order of the members is the order in the text.
    if (!m_root) {
        m_root = std::make_unique<TJSONObject>();
        SetJSONInteger(m_root.get(), "version", m_version);
        SetJSONValue(m_root.get(), "payload", std::make_unique<TJSONObject>(), false);
    }
    return m_root.get();
}

TJSONObject* TLmMessage::Payload()
{
    TJSONObject* payload = ReadJSONObject(Root(), "payload");
    if (!payload) {
        SetJSONValue(Root(), "payload", std::make_unique<TJSONObject>(), false);
        payload = ReadJSONObject(Root(), "payload");
    }
    return payload;
}

QByteArray TLmMessage::Text()
{
    return JSONToText(Root());
}

QByteArray TLmMessage::PayloadText()
{
    // Unlike Payload(), this leaves a "payload" that is no object as it is.
    const TJSONObject* payload = ReadJSONObject(Root(), "payload");
    return payload ? JSONToText(payload) : QByteArray("{}");
}

bool TLmMessage::SetPayload(QByteArrayView json)
{
    // Parsed before the tree is touched, so a bad text leaves the old payload whole.
    std::unique_ptr<TJSONValue> value = ParseKind(json, kObject);
    if (!value)
        return false;
    TJSONObject* root = Root();
    // Replaced in place, so that "payload" keeps its place after "version".
    for (qsizetype i = 0; i < root->Count(); ++i) {
        TJSONPair* pair = root->PairAt(i);
        if (pair->NameNode() && pair->NameNode()->Text() == u"payload") {
            pair->AddChild(std::move(value));
            return true;
        }
    }
    SetJSONValue(root, "payload", std::move(value), false);
    return true;
}

void TLmMessage::SetString(QByteArrayView name, QByteArrayView text, bool wipe)
{
    SetJSONString(Root(), name, text, wipe);
}

void TLmMessage::SetInteger(QByteArrayView name, qint64 value)
{
    SetJSONInt64(Root(), name, value);
}

TJSONObject* TLmMessage::Walk(const QByteArrayList& path, int last)
{
    if (last < 0 || last >= path.size())
        return nullptr;
    TJSONObject* object = Root();
    // Only the names before `last` are entered: for {"payload", "alg"} with last 1 the loop runs
    // once, and the payload object is returned for the caller to set "alg" in.
    for (int i = 0; i < last; ++i) {
        const TJSONPair* pair = object->FindPair(path[i]);
        if (!pair) {
            SetJSONValue(object, path[i], std::make_unique<TJSONObject>(), false);
            object = ReadJSONObject(object, path[i]);
            continue;
        }
        TJSONObject* next = ReadJSONObject(object, path[i]);
        // The member stays as it is and the walk stops above it. With {"payload", "a", "b"}, last
        // 2 and "a" a string, "b" lands in payload beside "a".
        if (!next)
            break;
        object = next;
    }
    return object;
}

void TLmMessage::SetPathString(const QByteArrayList& path, int last, QByteArrayView text, bool wipe)
{
    if (TJSONObject* object = Walk(path, last))
        SetJSONString(object, path[last], text, wipe);
}

void TLmMessage::SetPathInteger(const QByteArrayList& path, int last, qint64 value)
{
    if (TJSONObject* object = Walk(path, last))
        SetJSONInt64(object, path[last], value);
}

void TLmMessage::SetPathBoolean(const QByteArrayList& path, int last, bool value, bool asYesNo)
{
    TJSONObject* object = Walk(path, last);
    if (!object)
        return;
    if (asYesNo)
        SetJSONString(object, path[last], value ? "Y" : "N", false);
    else
        SetJSONBoolean(object, path[last], value);
}

void TLmMessage::SetPathNew(const QByteArrayList& path, int last, int kind)
{
    TJSONObject* object = Walk(path, last);
    if (!object)
        return;
    if (kind == kObject)
        SetJSONValue(object, path[last], std::make_unique<TJSONObject>(), false);
    else if (kind == kArray)
        SetJSONValue(object, path[last], std::make_unique<TJSONArray>(), false);
    else
        SetJSONString(object, path[last], "", false);
}

bool TLmMessage::SetPathParsed(const QByteArrayList& path, int last, QByteArrayView text, int kind)
{
    TJSONObject* object = Walk(path, last);
    if (!object)
        return false;
    // The walk has run by now, so a text that does not parse can still leave new objects along the
    // path.
    std::unique_ptr<TJSONValue> value = ParseKind(text, kind);
    if (!value)
        return false;
    SetJSONValue(object, path[last], std::move(value), true);
    return true;
}

bool TLmMessage::AppendPath(const QByteArrayList& path, int last, int kind, QByteArrayView text)
{
    TJSONObject* object = Walk(path, last);
    if (!object)
        return false;
    TJSONArray* array = nullptr;
    // Only a missing member is made. One that exists with another type is kept, and the read below
    // then fails. An array made here stays, empty, when the text does not parse.
    if (!object->FindPair(path[last]))
        SetJSONValue(object, path[last], std::make_unique<TJSONArray>(), false);
    if (!GetJSONArray(object, path[last], array))
        return false;
    std::unique_ptr<TJSONValue> value = ParseKind(text, kind);
    if (!value)
        return false;
    array->Add(std::move(value));
    return true;
}

} // namespace lm
