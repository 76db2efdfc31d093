// The in-memory JSON tree of every structured text (item records, vault files, templates,
// messages), and the readers and setters through which the program uses an object's members.
#pragma once

#include "foundation/uJSONArena.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace lm {

class TJSONTextOutput;

// Storage for a string's text that the node's own arena block holds: as many units as the
// text, given to the string at its construction.
struct TJSONArenaText
{
    char16_t* units;
};

// A growable UTF-16 buffer. Short texts live inside it; longer ones in storage that grows to
// the larger of twice its size and the size needed. Once wipe-marked, every block of storage
// it gives up, on growth and on release, is zeroed first.
class TJSONStringBuffer
{
  public:
    TJSONStringBuffer() = default;
    TJSONStringBuffer(QStringView text, bool wipe);
    // The text in the given storage, which it keeps until it grows or is released.
    TJSONStringBuffer(QStringView text, bool wipe, TJSONArenaText storage);
    ~TJSONStringBuffer();
    TJSONStringBuffer(const TJSONStringBuffer&) = delete;
    TJSONStringBuffer& operator=(const TJSONStringBuffer&) = delete;

    // With `wipe` the buffer is marked for good.
    void Append(char16_t c, bool wipe)
    {
        m_wipe = m_wipe || wipe;
        if (m_length == m_capacity)
            Grow(qsizetype(m_length) + 1);
        Data()[m_length++] = c;
    }
    void Append(QStringView text, bool wipe);
    // Extends the text by `count` units that the caller fills at once through the result.
    char16_t* AppendSpace(qsizetype count);
    void Truncate(qsizetype length);
    // Empties the text and keeps the storage for reuse.
    void Clear() { m_length = 0; }

    QStringView View() const { return QStringView(Data(), m_length); }
    qsizetype Length() const { return qsizetype(m_length); }
    qsizetype Capacity() const { return qsizetype(m_capacity); }
    bool IsWipeMarked() const { return m_wipe; }
    void SetWipeMark() { m_wipe = true; }

    // Texts up to this length live inside the buffer.
    static constexpr qsizetype kInlineCapacity = 12;

  private:
    char16_t* Data() { return m_heap ? m_heap.get() : m_inArena ? m_arenaUnits : m_inline; }
    const char16_t* Data() const { return m_heap ? m_heap.get() : m_inArena ? m_arenaUnits : m_inline; }
    void Grow(qsizetype needed);
    void Release();

    // Lengths of 32 bits keep a string node as small as it was before it could live in an
    // arena (whose nodes carry a word more); Grow refuses texts beyond them.
    std::unique_ptr<char16_t[]> m_heap;
    quint32 m_capacity = kInlineCapacity;
    quint32 m_length = 0;
    bool m_wipe = false;
    bool m_inArena = false;
    // The arena's units replace the inline ones: a text in the arena is longer than they hold.
    union {
        char16_t m_inline[kInlineCapacity];
        char16_t* m_arenaUnits;
    };
};

// Root of the node classes. A node owns its children; pointers handed out by lookups are
// borrowed and die with the parent. A node made with new lives on the heap, a parsed one may
// live in its document's arena; either is freed by delete alone.
class TJSONAncestor
{
  public:
    virtual ~TJSONAncestor() = default;
    TJSONAncestor(const TJSONAncestor&) = delete;
    TJSONAncestor& operator=(const TJSONAncestor&) = delete;

    static void* operator new(size_t size) { return JSONHeapNodeAllocate(size); }
    static void operator delete(void* node, size_t size) { JSONNodeRelease(node, size); }

    // A string's text and a number's value text; empty for every other node.
    virtual QString Value() const { return {}; }
    // An upper bound of what WriteBytes writes.
    virtual qsizetype EstimatedSize() const = 0;
    // Writes the node as compact UTF-8 JSON into `out` (EstimatedSize bytes of room) and
    // returns the end of what it wrote.
    virtual char* WriteBytes(char* out) const = 0;
    // Writes the node as WriteBytes does at `pos` in the growing text, making room as it goes;
    // returns the end of what it wrote.
    virtual char* WriteText(TJSONTextOutput& text, char* pos) const;
    // The node as the writer writes it (so a string's text is escaped, and the text is valid
    // JSON for every value). The work buffer is zeroed; the result is an ordinary text.
    QString JsonText() const;
    std::unique_ptr<TJSONAncestor> Clone() const { return CloneNode(); }
    virtual bool IsNull() const { return false; }
    // Takes a child over as the parser hands them out; a child that does not fit this node
    // (any child of a literal or string) is freed.
    virtual void AddChild(std::unique_ptr<TJSONAncestor> child);

  protected:
    TJSONAncestor() = default;
    virtual std::unique_ptr<TJSONAncestor> CloneNode() const = 0;
};

class TJSONValue : public TJSONAncestor
{
  public:
    std::unique_ptr<TJSONValue> Clone() const;
};

class TJSONTrue final : public TJSONValue
{
  public:
    qsizetype EstimatedSize() const override { return 4; }
    char* WriteBytes(char* out) const override;
    std::unique_ptr<TJSONTrue> Clone() const { return std::make_unique<TJSONTrue>(); }

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }
};

class TJSONFalse final : public TJSONValue
{
  public:
    qsizetype EstimatedSize() const override { return 5; }
    char* WriteBytes(char* out) const override;
    std::unique_ptr<TJSONFalse> Clone() const { return std::make_unique<TJSONFalse>(); }

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }
};

class TJSONNull final : public TJSONValue
{
  public:
    qsizetype EstimatedSize() const override { return 4; }
    char* WriteBytes(char* out) const override;
    bool IsNull() const override { return true; }
    std::unique_ptr<TJSONNull> Clone() const { return std::make_unique<TJSONNull>(); }

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }
};

// A string; one without a buffer is a null string (written as null). A wipe-marked string
// zeroes its storage when it is freed.
class TJSONString : public TJSONValue
{
  public:
    TJSONString() = default;
    TJSONString(QStringView text, bool wipe);
    // UTF-8 text; text that is not valid UTF-8 is read in the ANSI code page instead.
    TJSONString(QByteArrayView text, bool wipe);
    // Always wipe-marked; a nil holder gives an empty string.
    explicit TJSONString(const ISecureStringA& text);
    // The text in storage of its arena block (see TJSONStringBuffer).
    TJSONString(QStringView text, bool wipe, TJSONArenaText storage);

    QString Value() const override { return Text().toString(); }
    qsizetype EstimatedSize() const override;
    char* WriteBytes(char* out) const override;
    char* WriteText(TJSONTextOutput& text, char* pos) const override;
    bool IsNull() const override { return !m_buffer; }
    std::unique_ptr<TJSONString> Clone() const;

    // Appends one UTF-16 code unit; with `wipe` the buffer is marked for good.
    void AddChar(char16_t c, bool wipe);
    // The text without a copy (empty for a null string); valid until the node changes.
    QStringView Text() const { return m_buffer ? m_buffer->View() : QStringView(); }
    bool IsWipeMarked() const { return m_buffer && m_buffer->IsWipeMarked(); }

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }

    std::optional<TJSONStringBuffer> m_buffer;
};

// A number, kept as its text. Its Value is read without regard to the user's locale.
// An empty text writes 0; a text that is no JSON number writes as a string, so the written
// text stays valid JSON and keeps what it holds.
class TJSONNumber final : public TJSONString
{
  public:
    TJSONNumber();
    explicit TJSONNumber(QStringView text, bool wipe = false);
    explicit TJSONNumber(qint64 value);
    TJSONNumber(QStringView text, bool wipe, TJSONArenaText storage);

    QString Value() const override;
    qsizetype EstimatedSize() const override;
    char* WriteBytes(char* out) const override;
    char* WriteText(TJSONTextOutput& text, char* pos) const override;
    std::unique_ptr<TJSONNumber> Clone() const;

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }
};

// A member of an object. A missing name writes as "" and a missing value as null.
class TJSONPair final : public TJSONAncestor
{
  public:
    TJSONPair() = default;
    TJSONPair(std::unique_ptr<TJSONString> name, std::unique_ptr<TJSONValue> value);
    // Name and string value both carry the wipe flag.
    TJSONPair(QByteArrayView name, bool wipe, QStringView value);
    static std::unique_ptr<TJSONPair> CreateNamed(QByteArrayView name, bool wipe,
                                                  std::unique_ptr<TJSONValue> value);

    TJSONString* NameNode() { return m_name.get(); }
    const TJSONString* NameNode() const { return m_name.get(); }
    TJSONValue* ValueNode() { return m_value.get(); }
    const TJSONValue* ValueNode() const { return m_value.get(); }

    qsizetype EstimatedSize() const override;
    char* WriteBytes(char* out) const override;
    char* WriteText(TJSONTextOutput& text, char* pos) const override;
    std::unique_ptr<TJSONPair> Clone() const;
    // Sets the name when there is none yet, the value (freeing the old one) otherwise.
    void AddChild(std::unique_ptr<TJSONAncestor> child) override;

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }

  private:
    std::unique_ptr<TJSONString> m_name;
    std::unique_ptr<TJSONValue> m_value;
};

// An object: its members in insertion order. Names need not be unique; lookups find the first.
class TJSONObject final : public TJSONValue
{
  public:
    qsizetype Count() const { return qsizetype(m_members.size()); }
    // nullptr outside 0..Count-1.
    TJSONPair* PairAt(qsizetype index);
    const TJSONPair* PairAt(qsizetype index) const;
    // The first member whose name, as UTF-8, equals `name` exactly; nullptr when none.
    TJSONPair* FindPair(QByteArrayView name);
    const TJSONPair* FindPair(QByteArrayView name) const;
    // Takes the pair over (nullptr is ignored).
    TJSONObject& AddPair(std::unique_ptr<TJSONPair> pair);

    qsizetype EstimatedSize() const override;
    char* WriteBytes(char* out) const override;
    char* WriteText(TJSONTextOutput& text, char* pos) const override;
    std::unique_ptr<TJSONObject> Clone() const;
    // Takes a pair over; anything else is freed.
    void AddChild(std::unique_ptr<TJSONAncestor> child) override;

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }

  private:
    friend struct TJSONObjectAccess;
    qsizetype IndexOf(QByteArrayView name) const;

    std::vector<std::unique_ptr<TJSONPair>> m_members;
};

class TJSONArray final : public TJSONValue
{
  public:
    qsizetype Count() const { return qsizetype(m_elements.size()); }
    // nullptr outside 0..Count-1.
    TJSONValue* ElementAt(qsizetype index);
    const TJSONValue* ElementAt(qsizetype index) const;
    // Takes the value over (nullptr is ignored).
    void Add(std::unique_ptr<TJSONValue> value);
    // Takes the value over, or appends a TJSONNull for nullptr.
    TJSONArray& AddOrNull(std::unique_ptr<TJSONValue> value);
    // Unlinks the element and hands it to the caller; nullptr (nothing changed) when out of range.
    std::unique_ptr<TJSONValue> Extract(qsizetype index);
    std::unique_ptr<TJSONValue> Remove(qsizetype index) { return Extract(index); }

    qsizetype EstimatedSize() const override;
    char* WriteBytes(char* out) const override;
    char* WriteText(TJSONTextOutput& text, char* pos) const override;
    std::unique_ptr<TJSONArray> Clone() const;
    // Takes a value over; anything else is freed.
    void AddChild(std::unique_ptr<TJSONAncestor> child) override;

  protected:
    std::unique_ptr<TJSONAncestor> CloneNode() const override { return Clone(); }

  private:
    std::vector<std::unique_ptr<TJSONValue>> m_elements;
};

// An owning list of objects keyed by byte text (the per-item caches of the vault formats).
// Keys match without regard to ASCII case; a key may be added twice, and look-ups find the first.
// Entries keep the order they were added in. A removal only marks its slot and counts it out of
// a rank tree, so that removing every entry one by one stays linear; the slots are compacted
// once the dead ones outnumber the live.
class TJSONObjectList
{
  public:
    // Appends without looking for the key; returns the new index.
    qsizetype Add(QByteArrayView key, std::unique_ptr<TJSONObject> object);
    // -1 when absent.
    qsizetype IndexOf(QByteArrayView key) const;
    // Borrowed; nullptr outside 0..Count-1.
    TJSONObject* GetObject(qsizetype index) const;
    // Frees the object of the first entry with the key and deletes the entry.
    void Remove(QByteArrayView key);
    void Clear();
    qsizetype Count() const { return m_live; }

  private:
    struct Entry
    {
        QByteArray lowerKey;
        std::unique_ptr<TJSONObject> object;
        qsizetype nextSameKey = -1; // the slot of the next entry with this key, in order
        bool live = true;
    };
    // The first and last live slots of one key.
    struct Chain
    {
        qsizetype first = -1;
        qsizetype last = -1;
    };

    qsizetype Rank(qsizetype slot) const;
    qsizetype SlotOf(qsizetype index) const;
    void AppendToTree();
    void CountOut(qsizetype slot);
    void Compact();

    std::vector<Entry> m_slots;
    // Fenwick tree over the slots' live flags (1-based): turns slots into indexes and back.
    std::vector<qsizetype> m_tree;
    QHash<QByteArray, Chain> m_index;
    qsizetype m_live = 0;
};

// What SetJSONString and SetJSONSecureString make of their text.
enum class TJSONTextKind { String = 0, Object = 1, Array = 2 };

qsizetype JSONArrayCount(const TJSONArray* array);
// The node's Value as UTF-8 (a lone surrogate as U+FFFD); empty for nullptr.
QByteArray JSONValueToUTF8(const TJSONAncestor* node);

// Readers with a found flag: true when the member exists (and, for the object and array
// readers, has that kind). The out value is only written as each says; a TJSONNumber counts
// as a string.

// A string's or number's Value as UTF-8; any other value's JSON text.
[[nodiscard]] bool GetJSONString(const TJSONObject* object, QByteArrayView name, QByteArray& value);
[[nodiscard]] bool GetJSONWideString(const TJSONObject* object, QByteArrayView name, QString& value);
// The member's object, borrowed, or a copy into `copy`.
[[nodiscard]] bool GetJSONObject(TJSONObject* object, QByteArrayView name, TJSONObject*& value);
[[nodiscard]] bool GetJSONObject(const TJSONObject* object, QByteArrayView name, const TJSONObject*& value);
[[nodiscard]] bool GetJSONObject(const TJSONObject* object, QByteArrayView name,
                                 std::unique_ptr<TJSONObject>& copy);
[[nodiscard]] bool GetJSONArray(TJSONObject* object, QByteArrayView name, TJSONArray*& value);
[[nodiscard]] bool GetJSONArray(const TJSONObject* object, QByteArrayView name, const TJSONArray*& value);
[[nodiscard]] bool GetJSONArray(const TJSONObject* object, QByteArrayView name,
                                std::unique_ptr<TJSONArray>& copy);
// A number's text or a string's Value as a whole decimal integer; `defaultValue` when it does
// not convert or the member is neither.
[[nodiscard]] bool GetJSONInteger(const TJSONObject* object, QByteArrayView name, int& value,
                                  int defaultValue);
[[nodiscard]] bool GetJSONInt64(const TJSONObject* object, QByteArrayView name, qint64& value,
                                qint64 defaultValue);
// true and false; a string or number is true when it is "1", "yes" or "true" in any ASCII case;
// for any other value (null included) `value` is left as it was.
[[nodiscard]] bool GetJSONBoolean(const TJSONObject* object, QByteArrayView name, bool& value);
// As GetJSONObject and GetJSONArray, for the element at an index.
[[nodiscard]] bool GetJSONArrayObject(TJSONArray* array, qsizetype index, TJSONObject*& value);
[[nodiscard]] bool GetJSONArrayObject(const TJSONArray* array, qsizetype index, const TJSONObject*& value);
[[nodiscard]] bool GetJSONArrayObject(const TJSONArray* array, qsizetype index,
                                      std::unique_ptr<TJSONObject>& copy);
[[nodiscard]] bool GetJSONArrayArray(TJSONArray* array, qsizetype index, TJSONArray*& value);
[[nodiscard]] bool GetJSONArrayArray(const TJSONArray* array, qsizetype index, const TJSONArray*& value);
[[nodiscard]] bool GetJSONArrayArray(const TJSONArray* array, qsizetype index,
                                     std::unique_ptr<TJSONArray>& copy);

// Readers with a default, for a nil object or a missing member.

// Also the default when the text is "null" or "undefined" in any ASCII case.
QByteArray ReadJSONString(const TJSONObject* object, QByteArrayView name, QByteArrayView defaultValue = {});
QString ReadJSONWideString(const TJSONObject* object, QByteArrayView name, QStringView defaultValue = {});
int ReadJSONInteger(const TJSONObject* object, QByteArrayView name, int defaultValue);
qint64 ReadJSONInt64(const TJSONObject* object, QByteArrayView name, qint64 defaultValue);
// The member's object, borrowed; nullptr when it is missing or no object.
TJSONObject* ReadJSONObject(TJSONObject* object, QByteArrayView name);
const TJSONObject* ReadJSONObject(const TJSONObject* object, QByteArrayView name);
// A string or number element as text; empty for anything else and out of range.
QByteArray JSONArrayStringAt(const TJSONArray* array, qsizetype index);
QString JSONArrayWideStringAt(const TJSONArray* array, qsizetype index);
// Index of the first string or number element whose Value equals `text` without regard to
// case (Unicode case folding, the same on every machine); -1 when none.
qsizetype JSONArrayIndexOf(const TJSONArray* array, QStringView text);
// The same over the first `count` elements; -1 when `count` is 0 or less.
qsizetype JSONArrayIndexOfFirst(const TJSONArray* array, QStringView text, qsizetype count);

// Setters: each builds the new value, then removes and frees the first member of that name and
// appends the new member at the end. The pair's name carries the wipe flag. Nothing happens
// for a nil object.

// Kind String: a string from the UTF-8 text; Object and Array: the text parsed as that kind
// (blank or foreign text gives an empty one). Returns the new value; when the text does not
// parse the old member is kept and the result is nullptr.
TJSONValue* SetJSONString(TJSONObject* object, QByteArrayView name, QByteArrayView text, bool wipe,
                          TJSONTextKind kind = TJSONTextKind::String);
// As SetJSONString with the secure parsers; the name and every string are wipe-marked.
TJSONValue* SetJSONSecureString(TJSONObject* object, QByteArrayView name, const ISecureStringA& text,
                                TJSONTextKind kind = TJSONTextKind::String);
void SetJSONWideString(TJSONObject* object, QByteArrayView name, QStringView text, bool wipe);
void SetJSONInt64(TJSONObject* object, QByteArrayView name, qint64 value);
void SetJSONInteger(TJSONObject* object, QByteArrayView name, int value);
void SetJSONBoolean(TJSONObject* object, QByteArrayView name, bool value);
// The object takes the value over; a nil value just removes the member.
void SetJSONValue(TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONValue> value, bool wipe);

// Removes and frees the first member with that exact name.
void RemoveJSONMember(TJSONObject* object, QByteArrayView name);
// Sorts the members by name, the same on every machine so that written files are byte-equal:
// by code point with ASCII letters folded to lower case, keeping the order of names that
// compare equal. A missing name sorts as an empty one.
void SortJSONObject(TJSONObject* object);

} // namespace lm
