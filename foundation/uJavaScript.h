// Handles on script objects of a TLmEngine, and the text routines that move data into scripts
// safely. A handle keeps its object alive; it is used on the engine's thread only, and once
// its engine is gone every operation fails.
#pragma once

#include "foundation/uDates.h"
#include "foundation/uJsApi.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

namespace lm {

class TLmEngine;
class TLmObject;
using ILmObject = std::shared_ptr<TLmObject>;

class TLmObject
{
  public:
    TLmObject(JS::HandleObject object, TLmEngine& engine);
    ~TLmObject();
    TLmObject(const TLmObject&) = delete;
    TLmObject& operator=(const TLmObject&) = delete;

    JS::HandleObject GetHandle() const;
    // The object's own enumerable property names, in order.
    QByteArrayList GetNames() const;
    QStringList GetNamesW() const;
    // 0 undefined, 1 object (and null), 2 function, 3 string, 4 number, 5 Boolean; 0 when the
    // lookup fails or for a type the codes do not name.
    int TypeOfProperty(QByteArrayView name) const;

    // Arrays: the "length"; 0 for anything that is not an array.
    int Length() const;
    // A handle on element `index` when it is an object; `item` is left as it is otherwise.
    bool GetItemObject(int index, ILmObject& item) const;
    QByteArray GetItem(int index) const;
    QString GetItemW(int index) const;
    // The first index whose element equals the text without regard to letter case; -1 if none.
    int IndexOf(const QString& text) const;
    int IndexOfFirst(int count, const QString& text) const;

    // Properties: the result is the lookup's (or the conversion's) success; an undefined
    // property gives an empty text, 0 or false.
    bool GetString(QByteArrayView name, QByteArray& value) const;
    // UTF-8, or the Windows-1252 reading of bytes that are not UTF-8.
    bool GetStringW(QByteArrayView name, QString& value) const;
    bool GetNumber(QByteArrayView name, double& value) const;
    bool GetInteger(QByteArrayView name, qint32& value) const;
    // True exactly when the property is the script value true.
    bool GetBoolean(QByteArrayView name, bool& value) const;
    // A handle on the property when it is an object; nullptr otherwise.
    bool GetObject(QByteArrayView name, ILmObject& value) const;

    bool SetInteger(QByteArrayView name, qint32 value);
    bool SetObject(QByteArrayView name, const ILmObject& value);
    bool SetString(QByteArrayView name, QByteArrayView value);

  private:
    friend class TLmEngine;
    void Release();
    bool Get(QByteArrayView name, JS::MutableHandleValue value) const;
    bool Set(QByteArrayView name, JS::HandleValue value);

    TLmEngine* m_engine;
    JS::PersistentRooted<JSObject*> m_object;
};

ILmObject WrapJSObject(JS::HandleObject object, TLmEngine& engine);

// The text made safe inside a script string literal enclosed in `quote` (' or "): backslashes
// doubled; the UTF-8 forms of U+2028 and U+2029 written as \u2028 and \u2029; the byte 0x1F as
// \u001F; CR, LF and tab as \r, \n and \t; a backslash before each quote. Other control
// characters are left as they are.
QByteArray EscapeJSString(QByteArrayView text, char quote);
ISecureStringA EscapeJSString(const ISecureStringA& text, char quote);

// Inserts null after every closing quote and colon that only white space separates from a
// closing brace, so that a text with missing values parses.
QByteArray FixJSONNulls(QByteArray text);

// The file's JSON text in parentheses, repaired: the default for a missing or empty file or
// one that does not begin like the default; anything after the last closing character of the
// default cut off.
QByteArray ReadJSONFileForEval(const QString& fileName, QByteArrayView defaultText);

// Reads a JSON file (as ReadJSONFileForEval) into a new script object of the engine. The text is
// parsed as JSON, never evaluated, since vault files come from synced folders. On success `out`
// holds the value; a value that is no object, or a failed read, leaves `out` unchanged and gives
// false. A syntax error raises ELmJavaScript naming the file.
bool EvalJSONFile(TLmEngine& engine, const QString& fileName, QByteArrayView defaultText, ILmObject& out);

// A JSON array of the non-empty lines as strings.
QByteArray StringsToJSONArray(const QStringList& lines);
QByteArray WideTextToJSONArray(const QString& text);

// Local time as the vault's scripts and records see it. Each conversion uses the zone's
// offset in force at the instant converted, so dates in the other half of the year are right
// across daylight saving changes.
// The offset of local time from UTC now, as a fraction of a day (local = UTC + offset); 0
// when the zone cannot be read.
double LocalTimeOffset();
TDateTime UnixToLocalDateTime(qint64 seconds);
// Rounded to the nearest second, halves to even. A local time that occurs twice (the hour
// repeated when clocks go back) gives the earlier instant; one skipped when clocks go forward
// is read with the offset before the change.
qint64 LocalDateTimeToUnix(TDateTime value);

} // namespace lm
