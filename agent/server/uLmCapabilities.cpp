/*
 * Turns a connection's capability list and its name=value lines into JSON text and back. The
 * writers build a small JSON tree on the stack and print it; the readers empty the list before
 * they parse, so a text of the wrong kind leaves nothing of the old contents behind. A line is
 * split at its first '=' wherever a name is looked up or written out.
 */
#include "agent/server/uLmCapabilities.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"

namespace lm {

QByteArray TCapabilities::ToJSON() const
{
    TJSONArray array;
    for (const QString& item : m_items)
        array.Add(std::make_unique<TJSONString>(QStringView(item), false));
    return JSONToText(&array);
}

bool TCapabilities::FromJSON(QByteArrayView text)
{
    m_items.clear();
    const std::unique_ptr<TJSONValue> value = ParseJSONValue(text);
    const auto* array = dynamic_cast<const TJSONArray*>(value.get());
    if (!array)
        return false;
    for (qsizetype i = 0; i < array->Count(); ++i)
        if (dynamic_cast<const TJSONString*>(array->ElementAt(i)))
            m_items.append(array->ElementAt(i)->Value());
    return true;
}

QString TAuthInfo::Value(QStringView name) const
{
    for (const QString& line : m_lines) {
        // The first '=' splits the line, so a value may hold more of them: "a=b=c" is name "a"
        // with value "b=c". A name must hold none, or this comparison does not find it again.
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq) == name)
            return line.mid(eq + 1);
    }
    return {};
}

void TAuthInfo::SetValue(const QString& name, const QString& value)
{
    for (QString& line : m_lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq) == name) {
            // Rewritten in its old place, which keeps the order of Lines().
            line = name + u'=' + value;
            return;
        }
    }
    m_lines.append(name + u'=' + value);
}

QByteArray TAuthInfo::ToJSON() const
{
    TJSONObject object;
    for (const QString& line : m_lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        object.AddPair(
            std::make_unique<TJSONPair>(line.left(eq).toUtf8(), false, QStringView(line).mid(eq + 1)));
    }
    return JSONToText(&object);
}

bool TAuthInfo::FromJSON(QByteArrayView text)
{
    m_lines.clear();
    const std::unique_ptr<TJSONValue> value = ParseJSONValue(text);
    const auto* object = dynamic_cast<const TJSONObject*>(value.get());
    if (!object)
        return false;
    for (qsizetype i = 0; i < object->Count(); ++i) {
        const TJSONPair* pair = object->PairAt(i);
        if (pair->NameNode() && dynamic_cast<const TJSONString*>(pair->ValueNode()))
            m_lines.append(pair->NameNode()->Text().toString() + u'=' + pair->ValueNode()->Value());
    }
    return true;
}

} // namespace lm
