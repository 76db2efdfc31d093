// One outgoing protocol message: an ordered JSON object {"version", "payload"} that the sending
// agent completes with "action" and "number", with setters at paths inside it. Secret strings
// set through it are wipe-marked, so the tree zeroes them when the message goes.
#pragma once

#include "foundation/uJSON.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <memory>

namespace lm {

class TLmMessage
{
  public:
    // Kinds of a new or parsed member at a path: an empty string, an object or an array.
    static constexpr int kString = 0;
    static constexpr int kObject = 1;
    static constexpr int kArray = 2;

    explicit TLmMessage(int version);

    // The whole object as compact UTF-8 JSON.
    QByteArray Text();
    // The "payload" member as JSON text; "{}" when it is not an object.
    QByteArray PayloadText();
    // Replaces "payload" with the parsed object, its strings wipe-marked; false, with the old
    // payload kept, when the text is no JSON object.
    bool SetPayload(QByteArrayView json);
    TJSONObject* Root();
    // The "payload" object, made when it is missing or no object.
    TJSONObject* Payload();

    void SetString(QByteArrayView name, QByteArrayView text, bool wipe = false);
    void SetInteger(QByteArrayView name, qint64 value);

    // A path is a list of member names and the index of its last name; every name before it
    // is found or added as an object, a member that is no object ending the walk at the object
    // reached. An index of -1 (or past the list) does nothing.
    void SetPathString(const QByteArrayList& path, int last, QByteArrayView text, bool wipe = false);
    void SetPathInteger(const QByteArrayList& path, int last, qint64 value);
    // true/false, or with `asYesNo` the string "Y" or "N".
    void SetPathBoolean(const QByteArrayList& path, int last, bool value, bool asYesNo = false);
    // A new empty string, object or array.
    void SetPathNew(const QByteArrayList& path, int last, int kind);
    // A string, or the text parsed as an object or array; false when it does not parse.
    bool SetPathParsed(const QByteArrayList& path, int last, QByteArrayView text, int kind);
    // Appends a string, a parsed object or a parsed array to the array at the path, made when
    // missing; nothing when the member is no array or the text does not parse.
    bool AppendPath(const QByteArrayList& path, int last, int kind, QByteArrayView text);

  private:
    // The object that holds the path's last name, or nullptr for an index out of range.
    TJSONObject* Walk(const QByteArrayList& path, int last);

    int m_version;
    std::unique_ptr<TJSONObject> m_root;
};

} // namespace lm
