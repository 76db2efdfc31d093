/*
 * Holds a JSON document as a tree of owning nodes and lets callers look up, change, sort and write
 * it. Text goes out in two ways: WriteBytes fills room that EstimatedSize has measured beforehand,
 * while WriteText reserves room piece by piece as it walks the tree. The readers find a member
 * through FindPair and judge it by its exact class; the setters work on the member list through
 * TJSONObjectAccess, mostly by way of ReplaceMember. TJSONObjectList is a separate keyed list that
 * stays quick to index after removals. String storage marked for wiping is zeroed whenever it is
 * given up.
 */
#include "foundation/uJSON.h"

#include "foundation/uCodePage.h"
#include "foundation/uJSONNumber.h"
#include "foundation/uJSONParser.h"
#include "foundation/uJSONText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace lm {

namespace {

// Every node class is final but the string, which only the number derives from, and every node
// but a pair is a value: the exact class tells a node's kind without the search of a
// dynamic_cast, which look-ups would otherwise make for every member they pass.
template <typename Kind> bool IsKind(const TJSONAncestor* node)
{
    using Plain = std::remove_const_t<Kind>;
    // typeid on a dereferenced null pointer throws, so null is answered first; the look-ups below
    // rely on this and pass missing nodes straight in.
    if (!node)
        return false;
    const std::type_info& type = typeid(*node);
    if constexpr (std::is_same_v<Plain, TJSONString>)
        return type == typeid(TJSONString) || type == typeid(TJSONNumber);
    else if constexpr (std::is_same_v<Plain, TJSONValue>)
        return type != typeid(TJSONPair);
    else {
        // For a class that others derive from, comparing the exact type would miss the derived
        // nodes.
        static_assert(std::is_final_v<Plain>);
        return type == typeid(Plain);
    }
}

template <typename Kind, typename Node> Kind* AsKind(Node* node)
{
    return IsKind<Kind>(node) ? static_cast<Kind*>(node) : nullptr;
}

} // namespace

// --- string buffer ---

TJSONStringBuffer::TJSONStringBuffer(QStringView text, bool wipe)
{
    Append(text, false);
    m_wipe = wipe; // marked once filled: the unused inline storage needs no wipe
}

TJSONStringBuffer::TJSONStringBuffer(QStringView text, bool wipe, TJSONArenaText storage)
{
    // Short text stays inline and leaves `storage` unused. Longer text goes to storage.units,
    // which must have room for text.size() units; the capacity is set to exactly that, so the
    // Append below does not grow into a heap block.
    if (text.size() > kInlineCapacity) {
        if (text.size() > qsizetype(UINT32_MAX))
            throw std::bad_alloc();
        m_arenaUnits = storage.units;
        m_inArena = true;
        m_capacity = quint32(text.size());
    }
    Append(text, false);
    m_wipe = wipe;
}

TJSONStringBuffer::~TJSONStringBuffer()
{
    Release();
}

void TJSONStringBuffer::Append(QStringView text, bool wipe)
{
    // The mark is sticky: one marked piece marks the whole buffer. It is set before the space is
    // made, so that a Grow on the way already zeroes the storage it leaves.
    m_wipe = m_wipe || wipe;
    if (text.isEmpty())
        return;
    // `text` must not view this buffer's own storage, which AppendSpace may give up before the
    // copy.
    std::memcpy(AppendSpace(text.size()), text.utf16(), size_t(text.size()) * sizeof(char16_t));
}

// Counts the new units into the length before they are written: the caller has to fill them or cut
// them off with Truncate. The pointer holds only until the buffer next grows.
char16_t* TJSONStringBuffer::AppendSpace(qsizetype count)
{
    if (qsizetype(m_length) + count > qsizetype(m_capacity))
        Grow(qsizetype(m_length) + count);
    char16_t* out = Data() + m_length;
    m_length += count;
    return out;
}

void TJSONStringBuffer::Truncate(qsizetype length)
{
    // Only shortens; a negative or larger length is ignored. The units cut off stay in storage
    // until Release, which wipes by capacity for that reason.
    if (length >= 0 && length < qsizetype(m_length))
        m_length = quint32(length);
}

void TJSONStringBuffer::Grow(qsizetype needed)
{
    if (needed > qsizetype(UINT32_MAX))
        throw std::bad_alloc();
    // At least doubles, so that adding characters one at a time does not copy the text each time:
    // from 100 units a need of 101 gives 200, a need of 500 gives 500.
    const qsizetype capacity = std::min(std::max(needed, 2 * qsizetype(m_capacity)), qsizetype(UINT32_MAX));
    auto data = std::make_unique_for_overwrite<char16_t[]>(size_t(capacity));
    // The copy has to come before Release, which may zero or free the old storage. Release leaves
    // m_length alone, so the text keeps its length in the new block.
    if (m_length > 0)
        std::memcpy(data.get(), Data(), size_t(m_length) * sizeof(char16_t));
    Release();
    m_heap = std::move(data);
    m_capacity = quint32(capacity);
}

// Gives the current storage up, zeroed when marked (the inline and arena storage too: they go
// back to the heap with the node).
void TJSONStringBuffer::Release()
{
    // Must run before the fields below are reset, since Data() and m_capacity still describe the
    // storage being given up.
    if (m_wipe)
        SecureRelease(Data(), size_t(m_capacity) * sizeof(char16_t));
    m_heap.reset();
    m_inArena = false;
    m_capacity = kInlineCapacity;
}

// With the word an arena or heap block adds, a string node takes the heap's 80-byte size class.
static_assert(sizeof(TJSONString) <= 8 * sizeof(void*));

// --- nodes ---

namespace {

// The node as a T, handed to the caller, when it is one; else nullptr, and `node` keeps it.
template <typename T> std::unique_ptr<T> TakeAs(std::unique_ptr<TJSONAncestor>& node)
{
    if (!IsKind<T>(node.get()))
        return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(node.release()));
}

} // namespace

// A node without children has no place for one, so the child handed over is simply freed.
void TJSONAncestor::AddChild(std::unique_ptr<TJSONAncestor>) {}

// WriteBytes checks no bounds, so EstimatedSize must never be less than what WriteBytes puts out.
// A new node class has to change both together.
char* TJSONAncestor::WriteText(TJSONTextOutput& text, char* pos) const
{
    return WriteBytes(text.Reserve(pos, EstimatedSize()));
}

QString TJSONAncestor::JsonText() const
{
    // The text may hold secrets: build it in storage that is zeroed afterwards.
    TWipedBuffer<char> work(EstimatedSize());
    const char* end = WriteBytes(work.data());
    return QString::fromUtf8(work.data(), end - work.data());
}

std::unique_ptr<TJSONValue> TJSONValue::Clone() const
{
    // CloneNode returns the general node type; TakeAs moves that same node into a value pointer
    // without a second copy.
    std::unique_ptr<TJSONAncestor> copy = CloneNode();
    return TakeAs<TJSONValue>(copy);
}

char* TJSONTrue::WriteBytes(char* out) const
{
    return WriteLiteral(out, "true");
}

char* TJSONFalse::WriteBytes(char* out) const
{
    return WriteLiteral(out, "false");
}

char* TJSONNull::WriteBytes(char* out) const
{
    return WriteLiteral(out, "null");
}

TJSONString::TJSONString(QStringView text, bool wipe) : m_buffer(std::in_place, text, wipe) {}

TJSONString::TJSONString(QByteArrayView text, bool wipe) : m_buffer(std::in_place)
{
    if (!text.isEmpty()) {
        // One unit per byte is always enough: UTF-8 needs one to three bytes for a single unit and
        // four for a surrogate pair. The two bytes C3 A9 decode to one unit, and Truncate drops
        // the spare one.
        char16_t* out = m_buffer->AppendSpace(text.size());
        if (IsValidUtf8(text)) {
            m_buffer->Truncate(DecodeValidUtf8(text, out));
        } else {
            // Bytes that are not valid UTF-8 are read as ANSI text, one character per byte, so the
            // length already fits.
            for (qsizetype i = 0; i < text.size(); ++i)
                out[i] = AnsiCharToWide(static_cast<unsigned char>(text[i]));
        }
    }
    if (wipe)
        m_buffer->SetWipeMark();
}

TJSONString::TJSONString(QStringView text, bool wipe, TJSONArenaText storage)
    : m_buffer(std::in_place, text, wipe, storage)
{
}

TJSONString::TJSONString(const ISecureStringA& text)
{
    const ISecureStringW wide = SecureStringAToW(text);
    // A null secure string, or one that cannot be widened, gives an empty string and not a JSON
    // null, since the buffer exists either way.
    m_buffer.emplace(wide ? wide->View() : QStringView(), true);
}

qsizetype TJSONString::EstimatedSize() const
{
    // A string without a buffer stands for null and takes 4 bytes; an empty string has a buffer
    // and is written as quotes.
    return m_buffer ? QuotedSizeBound(m_buffer->Length()) : 4;
}

char* TJSONString::WriteBytes(char* out) const
{
    return m_buffer ? WriteQuoted(out, m_buffer->View()) : WriteLiteral(out, "null");
}

char* TJSONString::WriteText(TJSONTextOutput& text, char* pos) const
{
    if (!m_buffer)
        return WriteLiteral(text.Reserve(pos, 4), "null");
    return WriteQuoted(text.Reserve(pos, QuotedRoom(m_buffer->View())), m_buffer->View());
}

std::unique_ptr<TJSONString> TJSONString::Clone() const
{
    // Keeps the difference between null and empty. The copy gets the wipe mark but no arena
    // storage, so it does not depend on the arena its source was built in.
    if (!m_buffer)
        return std::make_unique<TJSONString>();
    return std::make_unique<TJSONString>(m_buffer->View(), m_buffer->IsWipeMarked());
}

void TJSONString::AddChar(char16_t c, bool wipe)
{
    // The first character turns a null string into a real one.
    if (!m_buffer)
        m_buffer.emplace();
    m_buffer->Append(c, wipe);
}

// Passes an empty text so that the buffer exists; without one the node would count as null. The
// writers below put 0 for the empty text.
TJSONNumber::TJSONNumber() : TJSONString(QStringView(), false) {}

TJSONNumber::TJSONNumber(QStringView text, bool wipe) : TJSONString(text, wipe) {}

TJSONNumber::TJSONNumber(QStringView text, bool wipe, TJSONArenaText storage)
    : TJSONString(text, wipe, storage)
{
}

TJSONNumber::TJSONNumber(qint64 value) : TJSONString(QString::number(value), false) {}

QString TJSONNumber::Value() const
{
    return JSONNumberValue(Text());
}

// Follows the three cases of WriteBytes: empty text is a single 0, a proper number goes out as it
// stands, and anything else is quoted like a string.
qsizetype TJSONNumber::EstimatedSize() const
{
    const QStringView text = Text();
    if (text.isEmpty())
        return 1;
    return IsJSONNumberText(text) ? text.size() : QuotedSizeBound(text.size());
}

// Needed because the inherited TJSONString version would put quotes round the number.
char* TJSONNumber::WriteText(TJSONTextOutput& text, char* pos) const
{
    return WriteBytes(text.Reserve(pos, EstimatedSize()));
}

char* TJSONNumber::WriteBytes(char* out) const
{
    const QStringView text = Text();
    if (text.isEmpty()) {
        *out++ = '0';
        return out;
    }
    if (!IsJSONNumberText(text))
        return WriteQuoted(out, text);
    // IsJSONNumberText has let only the ASCII characters of a JSON number through, so each unit
    // fits one byte.
    for (const QChar c : text)
        *out++ = char(c.unicode());
    return out;
}

std::unique_ptr<TJSONNumber> TJSONNumber::Clone() const
{
    return std::make_unique<TJSONNumber>(Text(), IsWipeMarked());
}

TJSONPair::TJSONPair(std::unique_ptr<TJSONString> name, std::unique_ptr<TJSONValue> value)
    : m_name(std::move(name)), m_value(std::move(value))
{
}

TJSONPair::TJSONPair(QByteArrayView name, bool wipe, QStringView value)
    : m_name(std::make_unique<TJSONString>(name, wipe)), m_value(std::make_unique<TJSONString>(value, wipe))
{
}

std::unique_ptr<TJSONPair> TJSONPair::CreateNamed(QByteArrayView name, bool wipe,
                                                  std::unique_ptr<TJSONValue> value)
{
    return std::make_unique<TJSONPair>(std::make_unique<TJSONString>(name, wipe), std::move(value));
}

qsizetype TJSONPair::EstimatedSize() const
{
    // A pair without a name is written with an empty one, a pair without a value with null, hence
    // the 0 and the 4. The 1 is the colon.
    const qsizetype name = QuotedSizeBound(m_name ? m_name->Text().size() : 0);
    return name + (m_value ? m_value->EstimatedSize() : 4) + 1;
}

char* TJSONPair::WriteText(TJSONTextOutput& text, char* pos) const
{
    const QStringView name = m_name ? m_name->Text() : QStringView();
    // Room for the colon is reserved along with the name, so it can be written without another
    // Reserve.
    pos = WriteQuoted(text.Reserve(pos, QuotedRoom(name) + 1), name);
    *pos++ = ':';
    return m_value ? m_value->WriteText(text, pos) : WriteLiteral(text.Reserve(pos, 4), "null");
}

char* TJSONPair::WriteBytes(char* out) const
{
    // A name is always written as a string, whatever node holds it.
    out = WriteQuoted(out, m_name ? m_name->Text() : QStringView());
    *out++ = ':';
    return m_value ? m_value->WriteBytes(out) : WriteLiteral(out, "null");
}

std::unique_ptr<TJSONPair> TJSONPair::Clone() const
{
    return std::make_unique<TJSONPair>(m_name ? m_name->Clone() : nullptr,
                                       m_value ? m_value->Clone() : nullptr);
}

void TJSONPair::AddChild(std::unique_ptr<TJSONAncestor> child)
{
    // The first string offered becomes the name; until there is one, any other kind of child is
    // dropped. After that each value offered replaces the one before. A number is a string too and
    // can serve as the name.
    if (!m_name) {
        if (auto name = TakeAs<TJSONString>(child))
            m_name = std::move(name);
        return;
    }
    if (auto value = TakeAs<TJSONValue>(child))
        m_value = std::move(value);
}

namespace {

bool NameEquals(const TJSONPair& pair, QByteArrayView name)
{
    // A pair without a name matches only the empty name, in line with how it is written. A name
    // held by a number node is compared by its converted value; plain names are compared in place,
    // without making a UTF-8 copy.
    const TJSONString* node = pair.NameNode();
    if (!node)
        return name.isEmpty();
    if (IsKind<TJSONNumber>(node))
        return JSONValueToUTF8(node) == name;
    return Utf16EqualsUtf8(node->Text(), name);
}

template <typename List> qsizetype ListEstimate(const List& items)
{
    if (items.empty())
        return 2;
    // One byte for the opening bracket, then for each item its own size and one byte for the comma
    // or the closing bracket after it. Two items of 5 bytes give 1 + 6 + 6 = 13.
    qsizetype size = 1;
    for (const auto& item : items)
        size += item->EstimatedSize() + 1;
    return size;
}

template <typename List>
char* WriteListText(TJSONTextOutput& text, char* pos, const List& items, char open, char close)
{
    // Reserve hands back the position to go on from, so `pos` must be taken from every call; an
    // older pointer may no longer be good.
    pos = text.Reserve(pos, 1);
    *pos++ = open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            pos = text.Reserve(pos, 1);
            *pos++ = ',';
        }
        first = false;
        pos = item->WriteText(text, pos);
    }
    pos = text.Reserve(pos, 1);
    *pos++ = close;
    return pos;
}

template <typename List> char* WriteList(char* out, const List& items, char open, char close)
{
    *out++ = open;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            *out++ = ',';
        first = false;
        out = item->WriteBytes(out);
    }
    *out++ = close;
    return out;
}

} // namespace

TJSONPair* TJSONObject::PairAt(qsizetype index)
{
    // The range test also serves FindPair, which passes the -1 of a failed IndexOf straight in and
    // gets nullptr.
    return index >= 0 && index < Count() ? m_members[size_t(index)].get() : nullptr;
}

const TJSONPair* TJSONObject::PairAt(qsizetype index) const
{
    // The cast is harmless: the other overload changes nothing, and the result is const again.
    return const_cast<TJSONObject*>(this)->PairAt(index);
}

qsizetype TJSONObject::IndexOf(QByteArrayView name) const
{
    // Searches in document order, so of several members with the same name the first is found.
    for (size_t i = 0; i < m_members.size(); ++i)
        if (NameEquals(*m_members[i], name))
            return qsizetype(i);
    return -1;
}

TJSONPair* TJSONObject::FindPair(QByteArrayView name)
{
    return PairAt(IndexOf(name));
}

const TJSONPair* TJSONObject::FindPair(QByteArrayView name) const
{
    return PairAt(IndexOf(name));
}

TJSONObject& TJSONObject::AddPair(std::unique_ptr<TJSONPair> pair)
{
    // A null pair is ignored, as in AddChild, so no entry of m_members is null and the loops use
    // them untested. Names are not checked for duplicates: a second pair of the same name is
    // written out but not found by FindPair.
    if (pair)
        m_members.push_back(std::move(pair));
    return *this;
}

qsizetype TJSONObject::EstimatedSize() const
{
    return ListEstimate(m_members);
}

char* TJSONObject::WriteText(TJSONTextOutput& text, char* pos) const
{
    return WriteListText(text, pos, m_members, '{', '}');
}

char* TJSONObject::WriteBytes(char* out) const
{
    return WriteList(out, m_members, '{', '}');
}

std::unique_ptr<TJSONObject> TJSONObject::Clone() const
{
    auto copy = std::make_unique<TJSONObject>();
    copy->m_members.reserve(m_members.size());
    for (const auto& member : m_members)
        copy->m_members.push_back(member->Clone());
    return copy;
}

void TJSONObject::AddChild(std::unique_ptr<TJSONAncestor> child)
{
    // Anything that is not a pair is freed, since an object holds nothing else.
    if (auto pair = TakeAs<TJSONPair>(child))
        m_members.push_back(std::move(pair));
}

TJSONValue* TJSONArray::ElementAt(qsizetype index)
{
    return index >= 0 && index < Count() ? m_elements[size_t(index)].get() : nullptr;
}

const TJSONValue* TJSONArray::ElementAt(qsizetype index) const
{
    return const_cast<TJSONArray*>(this)->ElementAt(index);
}

void TJSONArray::Add(std::unique_ptr<TJSONValue> value)
{
    if (value)
        m_elements.push_back(std::move(value));
}

TJSONArray& TJSONArray::AddOrNull(std::unique_ptr<TJSONValue> value)
{
    // Keeps the element's position by putting a JSON null in place of a missing value, where Add
    // leaves the array as it was. Either way no entry is a null pointer.
    m_elements.push_back(value ? std::move(value) : std::make_unique<TJSONNull>());
    return *this;
}

std::unique_ptr<TJSONValue> TJSONArray::Extract(qsizetype index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    std::unique_ptr<TJSONValue> value = std::move(m_elements[size_t(index)]);
    // Later elements move down by one, so a loop that extracts going forward must stay at the same
    // index.
    m_elements.erase(m_elements.begin() + index);
    return value;
}

qsizetype TJSONArray::EstimatedSize() const
{
    return ListEstimate(m_elements);
}

char* TJSONArray::WriteText(TJSONTextOutput& text, char* pos) const
{
    return WriteListText(text, pos, m_elements, '[', ']');
}

char* TJSONArray::WriteBytes(char* out) const
{
    return WriteList(out, m_elements, '[', ']');
}

std::unique_ptr<TJSONArray> TJSONArray::Clone() const
{
    auto copy = std::make_unique<TJSONArray>();
    copy->m_elements.reserve(m_elements.size());
    for (const auto& element : m_elements)
        copy->m_elements.push_back(element->Clone());
    return copy;
}

void TJSONArray::AddChild(std::unique_ptr<TJSONAncestor> child)
{
    if (auto value = TakeAs<TJSONValue>(child))
        m_elements.push_back(std::move(value));
}

// --- object list ---

namespace {

QByteArray AsciiLower(QByteArrayView key)
{
    QByteArray lower(key.data(), key.size());
    // Only A to Z are folded. The bytes of multi-byte UTF-8 characters are left alone, so keys
    // that differ in the case of other letters remain different.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

} // namespace

qsizetype TJSONObjectList::Add(QByteArrayView key, std::unique_ptr<TJSONObject> object)
{
    // A slot is a place in m_slots, dead entries included; the index callers see counts live
    // entries only. The two are equal until something is removed, and Rank and SlotOf convert
    // between them.
    const qsizetype slot = qsizetype(m_slots.size());
    QByteArray lower = AsciiLower(key);
    // A new key gets a fresh Chain, whose `last` must start below zero for the test that follows.
    Chain& chain = m_index[lower];
    if (chain.last >= 0)
        m_slots[size_t(chain.last)].nextSameKey = slot; // an earlier entry of the key stays the one found
    else
        chain.first = slot;
    chain.last = slot;
    m_slots.push_back({std::move(lower), std::move(object)});
    AppendToTree();
    // The number of live entries before this one is its index, because it stands last.
    return m_live++;
}

// m_tree is a Fenwick tree of live counts: node n, counted from 1 and stored at n - 1, holds the
// count for a run of slots ending at slot n - 1. It must be called right after the slot is pushed,
// since it takes the node number from m_slots.size().
void TJSONObjectList::AppendToTree()
{
    // The new node covers (slot - lowbit, slot]: itself plus the nodes that end inside that range.
    const qsizetype node = qsizetype(m_slots.size());
    // Node 6 has lowest bit 2, so it stops at 4 and adds node 5 to its own 1. Node 8 stops at 0
    // and adds nodes 7, 6 and 4.
    qsizetype sum = 1;
    for (qsizetype below = node - 1, stop = node - (node & -node); below > stop; below -= below & -below)
        sum += m_tree[size_t(below - 1)];
    m_tree.push_back(sum);
}

void TJSONObjectList::CountOut(qsizetype slot)
{
    // Goes up through every node whose run contains the slot. With 8 slots, slot 4 is node 5 and
    // takes one from nodes 5, 6 and 8.
    for (qsizetype node = slot + 1; node <= qsizetype(m_tree.size()); node += node & -node)
        --m_tree[size_t(node - 1)];
}

qsizetype TJSONObjectList::Rank(qsizetype slot) const
{
    // Adds up the live entries in the slots before this one. For slot 7 these are nodes 7, 6 and
    // 4, whose runs together cover slots 0 to 6 exactly once.
    qsizetype before = 0;
    for (qsizetype node = slot; node > 0; node -= node & -node)
        before += m_tree[size_t(node - 1)];
    return before;
}

qsizetype TJSONObjectList::SlotOf(qsizetype index) const
{
    // With no dead slots, index and slot are the same. This also covers the empty list. The caller
    // must have checked that the index is in range.
    if (qsizetype(m_slots.size()) == m_live)
        return index;
    // Descends the tree to the slot with `index` live slots before it.
    qsizetype node = 0;
    qsizetype step = 1;
    while (step * 2 <= qsizetype(m_tree.size()))
        step *= 2;
    for (; step > 0; step /= 2) {
        const qsizetype next = node + step;
        // Skips a run when all its live entries come before the one sought. The <= also steps over
        // dead slots: with three slots and the first dead, index 0 passes node 1, whose count is
        // 0, and ends at slot 1.
        if (next <= qsizetype(m_tree.size()) && m_tree[size_t(next - 1)] <= index) {
            node = next;
            index -= m_tree[size_t(next - 1)];
        }
    }
    return node;
}

qsizetype TJSONObjectList::IndexOf(QByteArrayView key) const
{
    const auto found = m_index.constFind(AsciiLower(key));
    // The first slot of a chain is live, because Remove moves the chain on or erases it; its rank
    // is therefore a proper index.
    return found == m_index.cend() ? -1 : Rank(found->first);
}

TJSONObject* TJSONObjectList::GetObject(qsizetype index) const
{
    return index >= 0 && index < Count() ? m_slots[size_t(SlotOf(index))].object.get() : nullptr;
}

void TJSONObjectList::Remove(QByteArrayView key)
{
    const auto found = m_index.find(AsciiLower(key));
    if (found == m_index.end())
        return;
    Entry& entry = m_slots[size_t(found->first)];
    // Only the first entry of the key goes; the next one with the same key, if any, becomes the
    // one found.
    if (entry.nextSameKey >= 0)
        found->first = entry.nextSameKey;
    else
        m_index.erase(found);
    // The slot is worked out from the entry's address, since found->first has been changed or
    // erased by now.
    CountOut(qsizetype(&entry - m_slots.data()));
    // The object is freed but the slot stays, so the slot numbers held by the chains and the tree
    // remain right.
    entry.object.reset();
    entry.live = false;
    --m_live;
    // Packs the list when dead slots outnumber both the live ones and 16. Of 40 entries the 21st
    // removal does it, leaving 21 dead against 19 live. Waiting that long spreads the cost of a
    // rebuild over many removals.
    if (qsizetype(m_slots.size()) - m_live > std::max<qsizetype>(m_live, 16))
        Compact();
}

void TJSONObjectList::Compact()
{
    // The live entries are moved out before everything is cleared, then added again in their old
    // order, so indexes and the first entry of each key stay the same. The objects themselves do
    // not move, and pointers to them remain good.
    std::vector<Entry> live;
    live.reserve(size_t(m_live));
    for (Entry& entry : m_slots)
        if (entry.live)
            live.push_back({std::move(entry.lowerKey), std::move(entry.object)});
    m_slots.clear();
    m_tree.clear();
    m_index.clear();
    // Add counts each entry again, so the count has to start from zero.
    m_live = 0;
    for (Entry& entry : live) {
        QByteArray lower = std::move(entry.lowerKey);
        Add(lower, std::move(entry.object));
    }
}

void TJSONObjectList::Clear()
{
    m_slots.clear();
    m_tree.clear();
    m_index.clear();
    m_live = 0;
}

// --- readers and setters ---

struct TJSONObjectAccess
{
    // The setters below are free functions; through this struct they reach an object's own list to
    // erase, append and sort.
    static std::vector<std::unique_ptr<TJSONPair>>& Members(TJSONObject& object) { return object.m_members; }
    static qsizetype IndexOf(const TJSONObject& object, QByteArrayView name) { return object.IndexOf(name); }
};

namespace {

// A member that has no value node reads as null, as it is written.
const TJSONNull kMissingValue;

const TJSONValue* Member(const TJSONObject* object, QByteArrayView name)
{
    // A null object reads like an empty one, which lets callers chain look-ups without testing.
    // nullptr means that there is no such member; a member without a value node gives
    // kMissingValue instead.
    const TJSONPair* pair = object ? object->FindPair(name) : nullptr;
    if (!pair)
        return nullptr;
    return pair->ValueNode() ? pair->ValueNode() : &kMissingValue;
}

const TJSONString* AsString(const TJSONValue* value)
{
    return AsKind<const TJSONString>(value);
}

char32_t CodeAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

char32_t CodeAt(QByteArrayView text, qsizetype i)
{
    // Through unsigned char, so that bytes from 0x80 up do not turn negative and become huge code
    // values.
    return static_cast<unsigned char>(text[i]);
}

// `text` (wide or bytes) equals the lower-case ASCII `lower` without regard to ASCII case.
template <typename View> bool EqualsAsciiNoCase(View text, std::string_view lower)
{
    if (size_t(text.size()) != lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        char32_t c = CodeAt(text, qsizetype(i));
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if (c != char32_t(lower[i]))
            return false;
    }
    return true;
}

template <typename View> bool IsNullOrUndefinedText(View text)
{
    return EqualsAsciiNoCase(text, "null") || EqualsAsciiNoCase(text, "undefined");
}

QString WideTextOf(const TJSONValue* value)
{
    // Strings and numbers give their value; any other node gives its JSON text, so true reads as
    // "true" and an array as its whole written form. `value` must not be null.
    const TJSONString* s = AsString(value);
    return s ? s->Value() : value->JsonText();
}

QByteArray Utf8TextOf(const TJSONValue* value)
{
    const TJSONString* s = AsString(value);
    return s ? JSONValueToUTF8(s) : JSONToText(value);
}

template <typename T> std::optional<T> IntegerOf(const TJSONValue* value)
{
    const TJSONString* s = AsString(value);
    // Booleans, null, objects and arrays have no integer, and the callers then put in their
    // default.
    if (!s)
        return std::nullopt;
    // A number converts its own text; a string its Value, which is the same text.
    if constexpr (sizeof(T) == sizeof(int))
        return JSONTextToInt32(s->Text());
    else
        return JSONTextToInt64(s->Text());
}

template <typename Kind, typename Value> bool GetKind(Value* value, Kind*& out)
{
    auto* typed = AsKind<Kind>(value);
    // `out` is left as it was when the node is missing or of another kind, so callers must go by
    // the result.
    if (typed)
        out = typed;
    return typed != nullptr;
}

template <typename Kind> bool CopyKind(const TJSONValue* value, std::unique_ptr<Kind>& copy)
{
    const auto* typed = AsKind<const Kind>(value);
    if (typed)
        copy = typed->Clone();
    return typed != nullptr;
}

TJSONValue* MutableMember(TJSONObject* object, QByteArrayView name)
{
    TJSONPair* pair = object ? object->FindPair(name) : nullptr;
    // Unlike Member, gives nullptr for a member without a value node: the shared kMissingValue is
    // const and must not be handed out for changing.
    return pair ? pair->ValueNode() : nullptr;
}

// Frees the first member of that name and appends the new one; returns the new value.
TJSONValue* ReplaceMember(TJSONObject& object, QByteArrayView name, bool wipe,
                          std::unique_ptr<TJSONValue> value)
{
    auto& members = TJSONObjectAccess::Members(object);
    const qsizetype index = TJSONObjectAccess::IndexOf(object, name);
    // The old value is freed here, so pointers to it from earlier look-ups are dead. The new
    // member goes to the end and does not take the old place.
    if (index >= 0)
        members.erase(members.begin() + index);
    // Taken before the move empties `value`. The object owns the node, so the pointer lasts only
    // while the member does.
    TJSONValue* result = value.get();
    members.push_back(TJSONPair::CreateNamed(name, wipe, std::move(value)));
    return result;
}

// Orders code points (surrogates above the rest of the BMP) with ASCII letters folded.
char32_t SortKey(char16_t u)
{
    if (u >= 'A' && u <= 'Z')
        return char32_t(u - 'A' + 'a');
    if (u >= 0xD800)
        return u >= 0xE000 ? char32_t(u) - 0x800 : char32_t(u) + 0x2000;
    return u;
}

bool NameLess(const std::unique_ptr<TJSONPair>& a, const std::unique_ptr<TJSONPair>& b)
{
    const QStringView x = a->NameNode() ? a->NameNode()->Text() : QStringView();
    const QStringView y = b->NameNode() ? b->NameNode()->Text() : QStringView();
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t kx = SortKey(x[i].unicode());
        const char32_t ky = SortKey(y[i].unicode());
        if (kx != ky)
            return kx < ky;
    }
    // When one name begins with the other, the shorter comes first; a pair without a name counts
    // as empty and leads. Names that differ only in ASCII case are equal here.
    return x.size() < y.size();
}

} // namespace

qsizetype JSONArrayCount(const TJSONArray* array)
{
    return array ? array->Count() : 0;
}

QByteArray JSONValueToUTF8(const TJSONAncestor* node)
{
    if (!node)
        return {};
    // A plain string is converted straight from its buffer, which saves the copy that Value()
    // makes; numbers and other nodes go through their own Value().
    if (typeid(*node) == typeid(TJSONString))
        return ToUtf8(static_cast<const TJSONString*>(node)->Text());
    return ToUtf8(node->Value());
}

bool GetJSONString(const TJSONObject* object, QByteArrayView name, QByteArray& value)
{
    const TJSONValue* member = Member(object, name);
    // True means only that the member exists. A missing one leaves `value` untouched, while a JSON
    // null is found and reads as the text "null".
    if (member)
        value = Utf8TextOf(member);
    return member != nullptr;
}

bool GetJSONWideString(const TJSONObject* object, QByteArrayView name, QString& value)
{
    const TJSONValue* member = Member(object, name);
    if (member)
        value = WideTextOf(member);
    return member != nullptr;
}

bool GetJSONObject(TJSONObject* object, QByteArrayView name, TJSONObject*& value)
{
    // The pointer belongs to the tree and must not be deleted; the overload that takes a
    // unique_ptr hands out a copy instead.
    return GetKind(MutableMember(object, name), value);
}

bool GetJSONObject(const TJSONObject* object, QByteArrayView name, const TJSONObject*& value)
{
    return GetKind(Member(object, name), value);
}

bool GetJSONObject(const TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONObject>& copy)
{
    return CopyKind(Member(object, name), copy);
}

bool GetJSONArray(TJSONObject* object, QByteArrayView name, TJSONArray*& value)
{
    return GetKind(MutableMember(object, name), value);
}

bool GetJSONArray(const TJSONObject* object, QByteArrayView name, const TJSONArray*& value)
{
    return GetKind(Member(object, name), value);
}

bool GetJSONArray(const TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONArray>& copy)
{
    return CopyKind(Member(object, name), copy);
}

bool GetJSONInteger(const TJSONObject* object, QByteArrayView name, int& value, int defaultValue)
{
    const TJSONValue* member = Member(object, name);
    // The default is for a member that is there but is no integer. When the member is missing,
    // `value` keeps what the caller had in it, and the result is false.
    if (member)
        value = IntegerOf<int>(member).value_or(defaultValue);
    return member != nullptr;
}

bool GetJSONInt64(const TJSONObject* object, QByteArrayView name, qint64& value, qint64 defaultValue)
{
    const TJSONValue* member = Member(object, name);
    if (member)
        value = IntegerOf<qint64>(member).value_or(defaultValue);
    return member != nullptr;
}

bool GetJSONBoolean(const TJSONObject* object, QByteArrayView name, bool& value)
{
    const TJSONValue* member = Member(object, name);
    // IsKind and AsString accept null, so a missing member falls through every branch. A null,
    // object or array leaves `value` as it was although the result is true.
    if (IsKind<TJSONTrue>(member)) {
        value = true;
    } else if (IsKind<TJSONFalse>(member)) {
        value = false;
    } else if (const TJSONString* s = AsString(member)) {
        const QString text = s->Value();
        const QStringView view(text);
        // Any other text, such as "no", "2" or an empty string, sets false.
        value = view == u"1" || EqualsAsciiNoCase(view, "yes") || EqualsAsciiNoCase(view, "true");
    }
    return member != nullptr;
}

bool GetJSONArrayObject(TJSONArray* array, qsizetype index, TJSONObject*& value)
{
    return GetKind(array ? array->ElementAt(index) : nullptr, value);
}

bool GetJSONArrayObject(const TJSONArray* array, qsizetype index, const TJSONObject*& value)
{
    return GetKind(array ? array->ElementAt(index) : nullptr, value);
}

bool GetJSONArrayObject(const TJSONArray* array, qsizetype index, std::unique_ptr<TJSONObject>& copy)
{
    return CopyKind(array ? array->ElementAt(index) : nullptr, copy);
}

bool GetJSONArrayArray(TJSONArray* array, qsizetype index, TJSONArray*& value)
{
    return GetKind(array ? array->ElementAt(index) : nullptr, value);
}

bool GetJSONArrayArray(const TJSONArray* array, qsizetype index, const TJSONArray*& value)
{
    return GetKind(array ? array->ElementAt(index) : nullptr, value);
}

bool GetJSONArrayArray(const TJSONArray* array, qsizetype index, std::unique_ptr<TJSONArray>& copy)
{
    return CopyKind(array ? array->ElementAt(index) : nullptr, copy);
}

QByteArray ReadJSONString(const TJSONObject* object, QByteArrayView name, QByteArrayView defaultValue)
{
    const TJSONValue* member = Member(object, name);
    if (!member)
        return defaultValue.toByteArray();
    QByteArray text = Utf8TextOf(member);
    // The default stands in for a missing member, for JSON null, and also for a string that spells
    // null or undefined in any case. An empty string is returned as it is.
    if (IsNullOrUndefinedText(QByteArrayView(text)))
        return defaultValue.toByteArray();
    return text;
}

QString ReadJSONWideString(const TJSONObject* object, QByteArrayView name, QStringView defaultValue)
{
    const TJSONValue* member = Member(object, name);
    if (!member)
        return defaultValue.toString();
    QString text = WideTextOf(member);
    return IsNullOrUndefinedText(QStringView(text)) ? defaultValue.toString() : text;
}

int ReadJSONInteger(const TJSONObject* object, QByteArrayView name, int defaultValue)
{
    // Starts with the default, so a missing member and one that is no integer end the same way.
    int value = defaultValue;
    return GetJSONInteger(object, name, value, defaultValue) ? value : defaultValue;
}

qint64 ReadJSONInt64(const TJSONObject* object, QByteArrayView name, qint64 defaultValue)
{
    qint64 value = defaultValue;
    return GetJSONInt64(object, name, value, defaultValue) ? value : defaultValue;
}

TJSONObject* ReadJSONObject(TJSONObject* object, QByteArrayView name)
{
    // nullptr both when the member is missing and when it is not an object.
    return AsKind<TJSONObject>(MutableMember(object, name));
}

const TJSONObject* ReadJSONObject(const TJSONObject* object, QByteArrayView name)
{
    return AsKind<const TJSONObject>(Member(object, name));
}

QByteArray JSONArrayStringAt(const TJSONArray* array, qsizetype index)
{
    // An index out of range and an element that is no string or number both give an empty result;
    // unlike GetJSONString, this does not fall back to the JSON text.
    const TJSONString* s = AsString(array ? array->ElementAt(index) : nullptr);
    return s ? JSONValueToUTF8(s) : QByteArray();
}

QString JSONArrayWideStringAt(const TJSONArray* array, qsizetype index)
{
    const TJSONString* s = AsString(array ? array->ElementAt(index) : nullptr);
    return s ? s->Value() : QString();
}

qsizetype JSONArrayIndexOf(const TJSONArray* array, QStringView text)
{
    return JSONArrayIndexOfFirst(array, text, JSONArrayCount(array));
}

qsizetype JSONArrayIndexOfFirst(const TJSONArray* array, QStringView text, qsizetype count)
{
    // Caps the count at the array's size, so a larger count or a null array does no harm, and a
    // negative count finds nothing.
    const qsizetype n = std::min(count, JSONArrayCount(array));
    for (qsizetype i = 0; i < n; ++i) {
        const TJSONString* s = AsString(array->ElementAt(i));
        if (!s)
            continue;
        // Numbers are compared by their converted value, strings by their stored text without a
        // copy. Elements of other kinds keep their place in the count but never match.
        const bool equal = IsKind<TJSONNumber>(s)
                               ? QStringView(s->Value()).compare(text, Qt::CaseInsensitive) == 0
                               : s->Text().compare(text, Qt::CaseInsensitive) == 0;
        if (equal)
            return i;
    }
    return -1;
}

TJSONValue* SetJSONString(TJSONObject* object, QByteArrayView name, QByteArrayView text, bool wipe,
                          TJSONTextKind kind)
{
    if (!object)
        return nullptr;
    // The new value is made in full before the object is touched, so a text that does not parse
    // loses nothing.
    std::unique_ptr<TJSONValue> value;
    switch (kind) {
    case TJSONTextKind::String:
        value = std::make_unique<TJSONString>(text, wipe);
        break;
    case TJSONTextKind::Object:
        value = ParseJSONObject(text);
        break;
    case TJSONTextKind::Array:
        value = ParseJSONArray(text);
        break;
    }
    if (!value)
        return nullptr; // damaged text: the old member stays
    return ReplaceMember(*object, name, wipe, std::move(value));
}

TJSONValue* SetJSONSecureString(TJSONObject* object, QByteArrayView name, const ISecureStringA& text,
                                TJSONTextKind kind)
{
    if (!object)
        return nullptr;
    std::unique_ptr<TJSONValue> value;
    switch (kind) {
    case TJSONTextKind::String:
        value = std::make_unique<TJSONString>(text);
        break;
    case TJSONTextKind::Object:
        value = ParseJSONObjectSecure(text);
        break;
    case TJSONTextKind::Array:
        value = ParseJSONArraySecure(text);
        break;
    }
    if (!value)
        return nullptr;
    // The name is always marked for wiping here, as there is no `wipe` argument to choose it.
    return ReplaceMember(*object, name, true, std::move(value));
}

void SetJSONWideString(TJSONObject* object, QByteArrayView name, QStringView text, bool wipe)
{
    if (object)
        ReplaceMember(*object, name, wipe, std::make_unique<TJSONString>(text, wipe));
}

void SetJSONInt64(TJSONObject* object, QByteArrayView name, qint64 value)
{
    if (object)
        ReplaceMember(*object, name, false, std::make_unique<TJSONNumber>(value));
}

void SetJSONInteger(TJSONObject* object, QByteArrayView name, int value)
{
    SetJSONInt64(object, name, value);
}

void SetJSONBoolean(TJSONObject* object, QByteArrayView name, bool value)
{
    if (!object)
        return;
    std::unique_ptr<TJSONValue> node;
    if (value)
        node = std::make_unique<TJSONTrue>();
    else
        node = std::make_unique<TJSONFalse>();
    ReplaceMember(*object, name, false, std::move(node));
}

void SetJSONValue(TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONValue> value, bool wipe)
{
    if (!object)
        return;
    // A null value means removal, so after this call the object never holds a pair without a value
    // under this name through this path.
    if (!value)
        RemoveJSONMember(object, name);
    else
        ReplaceMember(*object, name, wipe, std::move(value));
}

void RemoveJSONMember(TJSONObject* object, QByteArrayView name)
{
    if (!object)
        return;
    // Takes out the first member of that name only; a name that is not there changes nothing.
    const qsizetype index = TJSONObjectAccess::IndexOf(*object, name);
    if (index >= 0) {
        auto& members = TJSONObjectAccess::Members(*object);
        members.erase(members.begin() + index);
    }
}

void SortJSONObject(TJSONObject* object)
{
    if (!object)
        return;
    auto& members = TJSONObjectAccess::Members(*object);
    // A stable sort, so names that NameLess holds equal, such as "Key" and "key", keep their
    // order. Only this object's own members are sorted, not those of objects inside it.
    std::stable_sort(members.begin(), members.end(), NameLess);
}

} // namespace lm
