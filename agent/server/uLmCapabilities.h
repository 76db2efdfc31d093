// The capabilities a connection announced in its hello, and its pairing values (name=value
// lines), each with the JSON writer and reader that carry them through the host's state
// record. Both write through the JSON writer, so a text from the extension stays one string.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace lm {

class TCapabilities
{
  public:
    const QStringList& Items() const { return m_items; }
    void SetItems(QStringList items) { m_items = std::move(items); }
    void Add(const QString& text) { m_items.append(text); }
    void Clear() { m_items.clear(); }
    qsizetype Count() const { return m_items.size(); }
    bool Contains(QStringView text) const { return m_items.contains(text); }

    // A JSON array of strings.
    QByteArray ToJSON() const;
    // Clears the list and adds each string element; false (list empty) when the text is no array.
    bool FromJSON(QByteArrayView text);

  private:
    QStringList m_items;
};

class TAuthInfo
{
  public:
    // Empty when the name is missing.
    QString Value(QStringView name) const;
    void SetValue(const QString& name, const QString& value);
    void Clear() { m_lines.clear(); }
    // "name=value" in the order the names were first set.
    const QStringList& Lines() const { return m_lines; }

    // A JSON object of string members.
    QByteArray ToJSON() const;
    // Clears the list and adds each string member; false (list empty) when the text is no object.
    bool FromJSON(QByteArrayView text);

  private:
    QStringList m_lines;
};

} // namespace lm
