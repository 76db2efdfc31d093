// Item files of the tervakeychain format: reading and decrypting them, writing changed and new
// items, the contents hash, and the setters the item model changes an item through.
#include "vault/uKeychainFormat3.h"

#include "foundation/uBase64.h"
#include "foundation/uByteStrings.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodePage.h"
#include "foundation/uConstants.h"
#include "foundation/uDomain.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uJSONText.h"
#include "foundation/uJavaScript.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinTypes.h"
#include "vault/uKeychainContents.h"
#include "vault/uVaultFolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <typeinfo>

namespace lm {

namespace {

// Zeroes a plain copy of secret text when it goes (a text still shared with a constant is
// copied by data() first, so only this copy is zeroed).
class TWipeOnExit
{
  public:
    // Holds a reference, so the text must be declared before the wiper and outlive it. What gets
    // zeroed is the buffer the text has at the end; one it gave up earlier is not reached, which
    // is why CreateItem zeroes its text before assigning a new one.
    explicit TWipeOnExit(QByteArray& text) : m_text(text) {}
    ~TWipeOnExit()
    {
        if (!m_text.isEmpty())
            SecureZero(m_text.data(), size_t(m_text.size()));
    }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

  private:
    QByteArray& m_text;
};

// Stands for "no details" wherever a details text is expected, and is also the whole file text
// that EraseItem leaves.
const QByteArray kEmptyDetails("{}");

// Follows the same rule as its namesake in uKeychainFormat3Files.cpp; the two have to stay in
// step, or export and repair would judge an item differently from the readers here.
bool IsNullText(QByteArrayView text)
{
    return text.isEmpty() || text.compare("null", Qt::CaseInsensitive) == 0 ||
           text.compare("undefined", Qt::CaseInsensitive) == 0;
}

QByteArray CutAtNul(QByteArray text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

// The position in this table is the stored digit: 0, 1 and 2.
const char* const kAutosubmitNames[] = {"default", "always", "never"};

// A stored policy text ("default", "always", "never", or a digit) as its stored name.
QByteArray AutosubmitName(QByteArrayView policy)
{
    // A single digit picks its name directly, so "1" gives "always". Other texts go through
    // ParseAutoSubmit, whose result is used as an index and so has to lie in 0 to 2.
    if (policy.size() == 1 && policy[0] >= '0' && policy[0] <= '2')
        return kAutosubmitNames[policy[0] - '0'];
    return kAutosubmitNames[ParseAutoSubmit(QString::fromUtf8(policy))];
}

qint64 Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// ---- the contents hash: CRC-32 over a walk of the object ----

void CrcBytes(QByteArrayView bytes, uLong& crc)
{
    // Empty input must not reach zlib: its data pointer may be null, and crc32 answers a null
    // buffer with the start value, which would throw away the sum so far.
    if (!bytes.isEmpty())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
}

// Orders by bytes with A to Z lowered; a name that is the beginning of another comes first.
// "Title" stands before "trashed", as the first letters are equal and "i" is less than "r".
bool LessIgnoringAsciiCase(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        const char x = lower(a[i]), y = lower(b[i]);
        // Compared as unsigned bytes, so the bytes of non-ASCII characters come after ASCII
        // whatever the sign of char is.
        if (x != y)
            return uchar(x) < uchar(y);
    }
    return a.size() < b.size();
}

// The walk reads each text as the UTF-8 that ToUtf8 makes of it, written piece by piece into a
// buffer on the stack that is zeroed at the end (the texts are the item's secrets), and keeps
// the names of the objects it is inside in one store: no text is copied onto the heap.
class TCrcWalk
{
  public:
    // The sum belongs to the caller and is shared by reference: ContentsHash adds names to it
    // directly between the walks, and both continue the same CRC.
    explicit TCrcWalk(uLong& crc) : m_crc(crc) {}
    // m_used is the furthest the buffer was ever filled, so the zeroing covers what longer texts
    // left behind a later, shorter one.
    ~TCrcWalk() { SecureZero(m_piece, std::min(m_used, sizeof(m_piece))); }
    TCrcWalk(const TCrcWalk&) = delete;
    TCrcWalk& operator=(const TCrcWalk&) = delete;

    void Text(QStringView text)
    {
        const char16_t* p = text.utf16();
        const char16_t* const end = p + text.size();
        while (p < end) {
            char* o = m_piece;
            // Room for one more character of up to four bytes.
            char* const last = m_piece + sizeof(m_piece) - 4;
            // The buffer has 256 bytes, so a character may start at offset 252 at the latest and
            // still fit with four bytes. What is left of the text goes into the next round.
            while (p < end && o <= last) {
                if (*p < 0x80)
                    *o++ = char(*p++);
                else
                    o = WriteUtf8Char(o, p, end);
            }
            m_used = std::max(m_used, size_t(o - m_piece));
            // The CRC runs on over the pieces, so where a long text is cut makes no difference to
            // the hash.
            CrcBytes(QByteArrayView(m_piece, o - m_piece), m_crc);
        }
    }

    // The node classes are final but for the string, which only the number derives from: the
    // exact class tells the kind without a cast that searches.
    void Value(const TJSONValue* value)
    {
        if (!value)
            return;
        // Numbers, booleans and nulls match none of the branches and add nothing of their own; as
        // a member of an object such a value still counts with its name. A number is left out
        // although it derives from the string class, because the exact type is compared.
        const std::type_info& type = typeid(*value);
        if (type == typeid(TJSONObject)) {
            Object(*static_cast<const TJSONObject*>(value));
        } else if (type == typeid(TJSONArray)) {
            // Elements go in their stored order with no mark between them.
            const auto* array = static_cast<const TJSONArray*>(value);
            for (qsizetype i = 0; i < array->Count(); ++i)
                Value(array->ElementAt(i));
        } else if (type == typeid(TJSONString)) {
            Text(static_cast<const TJSONString*>(value)->Text());
        }
    }

  private:
    // A name is held as an offset and a size, not as a pointer, because the shared store can move
    // when a nested object adds its names. The value is borrowed from the tree being walked.
    struct TName
    {
        qsizetype Start;
        qsizetype Size;
        const TJSONValue* Value;
    };

    // The view is good until m_names next grows, so it must not be kept across a call of Value or
    // AddName.
    QByteArrayView NameOf(const TName& name) const
    {
        return QByteArrayView(m_names.constData() + name.Start, name.Size);
    }

    void AddName(const TJSONString* node)
    {
        const qsizetype start = m_names.size();
        if (node && typeid(*node) == typeid(TJSONString)) {
            const QStringView text = node->Text();
            // Three bytes for each UTF-16 unit are enough: a unit alone takes at most three, and a
            // surrogate pair takes four where six are reserved. The store is then cut back to what
            // was written.
            m_names.resize(start + text.size() * 3);
            m_names.resize(WriteUtf8(m_names.data() + start, text) - m_names.data());
        } else if (node) {
            const QByteArray bytes = JSONValueToUTF8(node);
            m_names.append(bytes.constData(), bytes.size());
        }
        // The value is left null here; Object fills it in right after the call. A member without a
        // name node gets an empty name.
        m_members.append({start, m_names.size() - start, nullptr});
    }

    // Members in the order of their names without regard to ASCII case, names that compare
    // equal in the order they came; a name held twice walks the value of its first member each
    // time.
    void Object(const TJSONObject& object)
    {
        // The members of this object go on top of those of the objects around it. The two marks
        // show where they begin, so that the end of the method can take off just these.
        const qsizetype namesAt = m_names.size();
        const qsizetype first = m_members.size();
        for (qsizetype i = 0; i < object.Count(); ++i) {
            const TJSONPair* pair = object.PairAt(i);
            AddName(pair->NameNode());
            m_members.back().Value = pair->ValueNode();
        }
        TName* const begin = m_members.data() + first;
        TName* const end = m_members.data() + m_members.size();
        const auto less = [this](const TName& a, const TName& b) {
            return LessIgnoringAsciiCase(NameOf(a), NameOf(b));
        };
        // Short lists are sorted in place by insertion, without the buffer that stable_sort may
        // allocate. A swap needs a strictly smaller name, so equal names keep their order here
        // too.
        if (end - begin <= 16) {
            for (TName* i = begin + 1; i < end; ++i)
                for (TName* j = i; j > begin && less(*j, *(j - 1)); --j)
                    std::swap(*j, *(j - 1));
        } else {
            std::stable_sort(begin, end, less);
        }
        const qsizetype stop = m_members.size();
        qsizetype sameFrom = first;
        for (qsizetype k = first; k < stop; ++k) {
            // Copied, not referenced: the recursion below can make m_members grow and move.
            const TName name = m_members[k];
            // sameFrom marks where the run of names that are equal but for case begins, so the
            // search for an exact double stays within that run.
            if (k > first && less(m_members[k - 1], name))
                sameFrom = k;
            const TJSONValue* value = name.Value;
            // For "a":"x", "A":"y", "a":"z" the run is all three members. The third finds the
            // first by its exact name and walks "x" again, so "z" does not count, while "A" keeps
            // its own "y".
            for (qsizetype j = sameFrom; j < k; ++j)
                if (NameOf(m_members[j]) == NameOf(name)) {
                    value = m_members[j].Value;
                    break;
                }
            // The name goes into the sum before the value is walked, as the walk may move the
            // store that the view points into.
            CrcBytes(NameOf(name), m_crc);
            Value(value);
        }
        // Back to the marks, so the enclosing object finds its own members and names as they were.
        m_members.resize(first);
        m_names.resize(namesAt);
    }

    uLong& m_crc;
    char m_piece[256];
    size_t m_used = 0;
    QVarLengthArray<char, 512> m_names;
    QVarLengthArray<TName, 32> m_members;
};

// The details text without carriage returns and line feeds, or "{}" for what is no details text.
ISecureStringA CleanDetails(const ISecureStringA& plain)
{
    // Nil means that the details did not open. DecryptItemDetails notes the damage and hands out
    // "{}" in its place.
    if (!plain)
        return nullptr;
    const QByteArrayView text = plain->Text().view();
    if (IsNullText(text) || (!text.startsWith('{') && !text.endsWith('}')))
        return nullptr;
    // Without line breaks the text is handed on as it is, and no second plain copy is made.
    if (!text.contains('\r') && !text.contains('\n'))
        return plain;
    QByteArray out(text.size(), Qt::Uninitialized);
    qsizetype used = 0;
    // In valid JSON a bare line break stands between tokens, since inside a string it must be
    // escaped, so dropping it leaves the values as they are.
    for (const char c : text)
        if (c != '\r' && c != '\n')
            out[used++] = c;
    out.truncate(used);
    return NewSecureStringA(out);
}

// A new item's file text written straight out, byte for byte as JSONToText writes the object that
// one setter per member builds: no node is made, no name is looked for among those before it,
// and the long sealed text never passes through UTF-16. Members are written in the order given,
// each name once.
class TItemTextWriter
{
  public:
    // Room for `expected` bytes is made at once, so that the text is not moved as it grows.
    explicit TItemTextWriter(qsizetype expected)
    {
        // m_pos points into the buffer of m_out, which may move when it grows. Each write
        // therefore takes its position from what Room returns.
        m_pos = Room(expected);
        *m_pos++ = '{';
    }

    // The text of a setter's bytes: UTF-8, or else the ANSI code page.
    void Bytes(QByteArrayView name, QByteArrayView bytes)
    {
        // The two extra bytes are the quotes. This room is enough for plain bytes; a text that
        // needs escapes makes its own room in Text.
        Name(name, bytes.size() + 2);
        if (IsPlain(bytes))
            m_pos = Quoted(m_pos, bytes);
        else
            Text(TJSONString(bytes, false).Text());
    }
    void Wide(QByteArrayView name, QStringView text)
    {
        Name(name, 0);
        Text(text);
    }
    // The sealed bytes in Base64 with the NUL that ends them in the file.
    void SealedText(QByteArrayView name, QByteArrayView sealed)
    {
        const qsizetype size = Base64EncodedSize(sealed.size());
        // The eight bytes beyond the Base64 are the opening quote, the six characters of the
        // escaped NUL and the closing quote. Base64 has no character that needs escaping, so it is
        // written straight into place.
        Name(name, size + 8);
        *m_pos++ = '"';
        Base64EncodeTo(m_pos, sealed);
        m_pos += size;
        m_pos = WriteLiteral(m_pos, "\\u0000\"");
    }
    void Number(QByteArrayView name, qint64 value)
    {
        Name(name, 20);
        // The longest value, -9223372036854775808, has exactly 20 characters, so the conversion
        // cannot run out of room.
        m_pos = std::to_chars(m_pos, m_pos + 20, value).ptr;
    }
    void True(QByteArrayView name)
    {
        Name(name, 4);
        m_pos = WriteLiteral(m_pos, "true");
    }
    void Value(QByteArrayView name, const TJSONValue& value)
    {
        Name(name, 0);
        // The node writes itself into the same output and returns the position after its text,
        // since the buffer may have moved meanwhile.
        m_pos = value.WriteText(m_out, m_pos);
    }
    void Open(QByteArrayView name)
    {
        Name(name, 1);
        *m_pos++ = '{';
        // The first member of the new object must not begin with a comma.
        m_first = true;
    }
    void Close()
    {
        m_pos = Room(1);
        *m_pos++ = '}';
        // The object just closed is itself a member, so whatever follows it needs a comma, even if
        // it was empty.
        m_first = false;
    }
    // Closes the outermost object, so it has to be the last call, made once and after each Open
    // has had its Close.
    QByteArray Take()
    {
        Close();
        return m_out.Take(m_pos);
    }

  private:
    // Bytes the writer writes as they are: printable ASCII but the quote and the backslash.
    static bool IsPlain(QByteArrayView bytes)
    {
        // Bytes from 0x80 up fail the test whether char is signed or not: they are either negative
        // or above 0x7E. Non-ASCII text thus takes the slower way through TJSONString.
        return std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    }
    static char* Quoted(char* out, QByteArrayView plain)
    {
        *out++ = '"';
        std::memcpy(out, plain.data(), size_t(plain.size()));
        out += plain.size();
        *out++ = '"';
        return out;
    }
    // Before the first write there is no position yet, so the start of the buffer is used.
    char* Room(qsizetype count) { return m_out.Reserve(m_pos ? m_pos : m_out.Begin(), count); }
    // The name (plain ASCII) and its colon, with room for `value` bytes after it.
    void Name(QByteArrayView name, qsizetype value)
    {
        // The four bytes are a comma, two quotes and the colon. The name is copied without
        // escaping.
        m_pos = Room(name.size() + 4 + value);
        if (!m_first)
            *m_pos++ = ',';
        m_first = false;
        m_pos = Quoted(m_pos, name);
        *m_pos++ = ':';
    }
    void Text(QStringView text)
    {
        m_pos = Room(QuotedRoom(text));
        m_pos = WriteQuoted(m_pos, text);
    }

    TJSONTextOutput m_out;
    char* m_pos = nullptr;
    // True while the innermost open object has no member yet; Name uses it to decide on the comma.
    bool m_first = true;
};

// One tag per line with LF or CRLF ends: "work", an empty line and "home" give two tags. Empty
// lines are dropped, but a line of blanks counts as a tag.
QStringList TagLines(QStringView tags)
{
    QStringList lines;
    for (const QStringView line : tags.split(u'\n')) {
        const QStringView tag = line.endsWith(u'\r') ? line.chopped(1) : line;
        if (!tag.isEmpty())
            lines << tag.toString();
    }
    return lines;
}

std::unique_ptr<TJSONArray> TagsArray(QStringView tags)
{
    auto array = std::make_unique<TJSONArray>();
    for (const QString& tag : TagLines(tags))
        array->Add(std::make_unique<TJSONString>(QStringView(tag), false));
    return array;
}

} // namespace

// ---- paths, keys and the two caches ----

TKeychainContents& TKeychainFormat3::Contents()
{
    // Made at the first use and kept, since it collects index edits that are written later.
    if (!m_contents)
        m_contents = std::make_unique<TKeychainContents>(*this);
    return *m_contents;
}

QString TKeychainFormat3::ItemFilePath(const QByteArray& uuid) const
{
    // The identifier goes into the path unchecked; methods that take it from outside, such as
    // ReadItemFile and CancelItem, run IsUUID first.
    return VaultPath() + DataFolder() + QString::fromLatin1(uuid) + ItemFileExtension();
}

// Returns a fresh object that the caller owns, without asking or filling m_itemFiles. Text waiting
// in a batch goes before the file, so readers inside a batch see its changes. Null means no item,
// a bad identifier or a file that does not parse; damage is noted for the last alone.
std::unique_ptr<TJSONObject> TKeychainFormat3::ReadItemFile(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return nullptr;
    bool gathered = false;
    const QByteArray* text = GatheredText(uuid, gathered);
    // The batch holds a removal: the file may still be on disk, but the item counts as gone.
    if (gathered && !text)
        return nullptr;
    const QString path = ItemFilePath(uuid);
    // One look at the file tells its age and answers the cache; one this process cannot look at
    // is asked of the broker.
    const TFileStamp stamp = text ? TFileStamp{} : GetFileStamp(path);
    const TFileAge age = text ? 0 : stamp.Exists ? FileAgeOfStamp(stamp) : GetFileAge(path);
    // An age of 0 can also mean that the file could not be looked at, so its existence is asked
    // before the item is given up as missing.
    if (!text && age == 0 && !QFileInfo::exists(path))
        return nullptr;
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    std::unique_ptr<TJSONObject> item = ParseJSONObject(text           ? *text
                                                        : stamp.Exists ? ReadFileCached(path, stamp)
                                                                       : ReadFileCached(path, age),
                                                        &status);
    // A partly parsed object is thrown away, since a save would write it back without the rest.
    if (status == TJSONParseStatus::Parsed)
        return item;
    NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its file does not read as an item."));
    return nullptr;
}

void TKeychainFormat3::NoteDamage(const QByteArray& uuid, const char* why)
{
    // One message is kept for each item; a later one takes the place of the earlier.
    m_damage.insert(uuid, Translate(why).arg(QString::fromLatin1(uuid)));
}

// Reads and decrypts the item anew at each call, so the answer is current but not cheap. It is
// empty for a locked vault, a missing file and an item that opens.
QString TKeychainFormat3::ItemDamage(const QByteArray& uuid)
{
    if (IsLocked())
        return {};
    // The readers note what does not open, and forget it once it opens.
    m_damage.remove(uuid);
    bool opened = false;
    DecryptDetails(uuid, &opened);
    return m_damage.value(uuid);
}

// The object stays with m_itemFiles: callers must not delete it, nor use the pointer after
// ForgetItem or EndSave. The setters change this very object, and SaveItem writes it. A failed
// read is not remembered and is tried again next time.
TJSONObject* TKeychainFormat3::CachedItemFile(const QByteArray& uuid)
{
    const qsizetype index = m_itemFiles.IndexOf(uuid);
    if (index >= 0)
        return m_itemFiles.GetObject(index);
    std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    if (!item)
        return nullptr;
    return m_itemFiles.GetObject(m_itemFiles.Add(uuid, std::move(item)));
}

// The security level decides, first the item's own, then the one in openContents; keyID counts
// when neither is there. "sl3" gives the SL3 key and any other level the SL5 key, whatever keyID
// says.
QByteArray TKeychainFormat3::KeyIdOfItem(const TJSONObject* item) const
{
    QByteArray level = ReadJSONString(item, "securityLevel");
    if (IsNullText(level))
        level = ReadJSONString(ReadJSONObject(item, "openContents"), "securityLevel");
    if (IsNullText(level))
        return ReadJSONString(item, "keyID");
    return level.compare("SL3", Qt::CaseInsensitive) == 0 ? Sl3Key().Identifier.toUtf8()
                                                          : Sl5Key().Identifier.toUtf8();
}

QByteArray TKeychainFormat3::KeyIdForItem(const QByteArray& uuid)
{
    // An item already cached is used as it is, with its unsaved changes. Otherwise the file is
    // read for this call alone and not put into the cache.
    const TJSONObject* item = m_itemFiles.IndexOf(uuid) >= 0 ? CachedItemFile(uuid) : nullptr;
    std::unique_ptr<TJSONObject> read;
    if (!item) {
        read = ReadItemFile(uuid);
        item = read.get();
    }
    const QByteArray key = item ? KeyIdOfItem(item) : QByteArray();
    // An item that does not exist yet, or names a key that is not known, is sealed with the
    // default item key.
    return IsKnownKeyId(key, false) ? key : ItemKeyId();
}

namespace {

// The result is a view into level, so the caller's buffer has to live as long as the view is used.
// Without a stored level it is worked out from keyID.
QByteArrayView SecurityLevelOf(const TKeychainFormat3& format, const TJSONObject* item, QByteArray& level)
{
    level = ReadJSONString(item, "securityLevel");
    if (IsNullText(level))
        level = ReadJSONString(ReadJSONObject(item, "openContents"), "securityLevel");
    if (IsNullText(level))
        level =
            ReadJSONString(item, "keyID").compare(format.Sl3Key().Identifier.toUtf8(), Qt::CaseInsensitive) ==
                        0 &&
                    !format.Sl3Key().Identifier.isEmpty()
                ? "SL3"
                : "SL5";
    return level;
}

} // namespace

QByteArray TKeychainFormat3::EncryptForItem(const QByteArray& uuid, QByteArrayView plain)
{
    return EncryptWithKeyId(KeyIdForItem(uuid), plain);
}

// An empty result means that the key is not open. Callers must treat it as a failure and not store
// it.
QByteArray TKeychainFormat3::EncryptWithKeyId(const QByteArray& keyId, QByteArrayView plain)
{
    const TEncKeyData& key = KeyDataById(keyId);
    if (!IsEncKeyDataOpen(key))
        return {};
    return TLmCrypt3().EncryptWithEncKeyToBinary(plain, key, KeyBits());
}

ISecureStringA TKeychainFormat3::DecryptWithKeyId(QByteArrayView keyId, QByteArrayView data)
{
    const TEncKeyData& key = KeyDataById(keyId);
    if (!IsEncKeyDataOpen(key) || data.isEmpty())
        return nullptr;
    ICrypt2 crypt = CreateChilkatCrypt();
    // The stored file holds raw sealed bytes while the decryption takes Base64, hence the encoding
    // first.
    ISecureStringA plain =
        TLmCrypt3().DecryptBase64(*crypt, Base64Encode(data), KeyBits(), MakePassword(key.Key, peBase64));
    ReleaseChilkatCrypt(crypt);
    return plain;
}

// The decrypted details; nil when the item has no file or the vault is locked. `opened` tells
// whether stored details were there and opened (empty stored details count as opened).
ISecureStringA TKeychainFormat3::DecryptDetails(const QByteArray& uuid, bool* opened)
{
    if (opened)
        *opened = false;
    if (IsLocked())
        return nullptr;
    const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    return item ? DecryptItemDetails(uuid, *item, opened) : nullptr;
}

// Gives a text in every case and "{}" when nothing can be read, so the text alone does not tell
// empty details from details that failed. The opened flag does, and SaveItem depends on it. Damage
// is noted on failure and cleared on success.
ISecureStringA TKeychainFormat3::DecryptItemDetails(const QByteArray& uuid, const TJSONObject& item,
                                                    bool* opened)
{
    const QByteArray key = KeyIdOfItem(&item);
    const QByteArray encrypted = CutAtNul(ReadJSONString(&item, "encrypted"));
    // No sealed details is a valid state: the item may be saved, and an older damage note no
    // longer holds.
    if (IsNullText(encrypted)) {
        if (opened)
            *opened = true;
        m_damage.remove(uuid);
        return NewSecureStringA(QByteArrayView(kEmptyDetails));
    }
    // The flag stays false on this way out, so a save cannot replace details that belong to a key
    // the vault lacks.
    if (!IsKnownKeyId(key, true)) {
        NoteDamage(uuid,
                   LM_TR_NOOP("The item %1 cannot be opened: its details are locked with a key this vault "
                              "does not hold."));
        return NewSecureStringA(QByteArrayView(kEmptyDetails));
    }
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringA plain =
        TLmCrypt3().DecryptWithEncKey(*crypt, encrypted, KeyBits(), KeyDataById(key));
    ReleaseChilkatCrypt(crypt);
    ISecureStringA details = CleanDetails(plain);
    if (opened)
        *opened = details != nullptr;
    if (details)
        m_damage.remove(uuid);
    else
        NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its details do not open."));
    return details ? details : NewSecureStringA(QByteArrayView(kEmptyDetails));
}

// For readers that can do with "{}" in place of nil. Whoever means to write needs DecryptDetails
// and its opened flag.
ISecureStringA TKeychainFormat3::GetDetails(const QByteArray& uuid)
{
    ISecureStringA details = DecryptDetails(uuid, nullptr);
    return details ? details : NewSecureStringA(QByteArrayView(kEmptyDetails));
}

std::unique_ptr<TJSONObject> TKeychainFormat3::ParseDetails(const QByteArray& uuid)
{
    const ISecureStringA details = DecryptDetails(uuid, nullptr);
    return details ? ParseJSONObjectSecure(details) : nullptr;
}

// For a caller that has the file text in hand already, which spares reading the file. A locked
// vault returns before anything is noted as damage.
std::unique_ptr<TJSONObject> TKeychainFormat3::ParseDetailsOfText(const QByteArray& uuid, QByteArrayView text)
{
    if (IsLocked())
        return nullptr;
    // As ReadItemFile parses the file and notes what does not read.
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> item = ParseJSONObject(text, &status);
    if (status != TJSONParseStatus::Parsed) {
        NoteDamage(uuid, LM_TR_NOOP("The item %1 is damaged: its file does not read as an item."));
        return nullptr;
    }
    const ISecureStringA details = DecryptItemDetails(uuid, *item, nullptr);
    return details ? ParseJSONObjectSecure(details) : nullptr;
}

// The parsed details are kept in m_details and belong to it. Setters edit them in place and
// SaveItem seals that edited object, so dropping the entry with BeginItemUpdate or ForgetItem
// drops unsaved edits too.
TJSONObject* TKeychainFormat3::DetailsJson(const QByteArray& uuid)
{
    const qsizetype index = m_details.IndexOf(uuid);
    if (index >= 0)
        return m_details.GetObject(index);
    std::unique_ptr<TJSONObject> details = ParseDetails(uuid);
    if (!details)
        return nullptr;
    return m_details.GetObject(m_details.Add(uuid, std::move(details)));
}

TJSONObject* TKeychainFormat3::DetailsForRead(const QByteArray& uuid)
{
    // The same object the setters edit, so a reader sees changes that are not saved yet.
    return DetailsJson(uuid);
}

// Puts new details in place for the next save. A text that does not parse is remembered as refused
// instead, because without that SaveItem would store the old details and report success.
void TKeychainFormat3::SetDetailsJson(const QByteArray& uuid, const ISecureStringA& json)
{
    if (IsLocked() || !CachedItemFile(uuid))
        return;
    std::unique_ptr<TJSONObject> details = ParseDetailsForSave(json);
    if (!details) {
        m_refusedDetails.insert(uuid);
        return;
    }
    m_refusedDetails.remove(uuid);
    // The old entry is removed first, so that the lookup by identifier finds the new object.
    m_details.Remove(uuid);
    m_details.Add(uuid, std::move(details));
}

QByteArray TKeychainFormat3::ItemEncryptedDetails(const QByteArray& uuid)
{
    const std::unique_ptr<TJSONObject> item = ReadItemFile(uuid);
    return item ? CutAtNul(ReadJSONString(item.get(), "encrypted")) : QByteArray();
}

void TKeychainFormat3::BeginItemUpdate(const QByteArray& uuid)
{
    // Drops the cached details alone; changes to the item's other members stay in m_itemFiles.
    m_details.Remove(uuid);
}

void TKeychainFormat3::EndItemUpdate(const QByteArray& uuid)
{
    m_details.Remove(uuid);
}

// The index is read afresh for the save; its edits not yet written (a batch's, or the row of a
// new item not yet committed) are kept.
void TKeychainFormat3::BeginSave(const QByteArray& uuid)
{
    // Inside a batch the index stays as it is, since the batch reads and writes it as one unit.
    // ForgetItem comes before the setters, so that they start from the stored file. The order is
    // BeginSave, setters, SaveItem, EndSave, as in SaveFolder.
    if (!m_batch)
        Contents().Reload();
    ForgetItem(uuid);
    m_refusedDetails.remove(uuid);
}

// Has to run after a failed save as well: the caches may then hold changes that never reached the
// file.
void TKeychainFormat3::EndSave(const QByteArray& uuid)
{
    ForgetItem(uuid);
    m_refusedDetails.remove(uuid);
    if (!m_batch)
        Contents().Reload();
}

// ---- the contents hash ----

QByteArray TKeychainFormat3::ContentsHash(QByteArrayView details, int kind, bool trashed,
                                          const QByteArray& folderUuid, QByteArrayView securityLevel,
                                          QStringView location, QStringView title)
{
    // Details that do not parse give a null tree, which adds nothing after the name
    // "secureContents".
    const std::unique_ptr<TJSONValue> parsed = ParseJSONValue(details, true);
    return ContentsHash(parsed.get(), kind, trashed, folderUuid, securityLevel, location, title);
}

// The walk of the whole item's object, {"secureContents": details, "typeName": ..., ...}, made
// without building it: its members, those of the facts that are not empty, go in the order of
// their names.
QByteArray TKeychainFormat3::ContentsHash(const TJSONValue* details, int kind, bool trashed,
                                          const QByteArray& folderUuid, QByteArrayView securityLevel,
                                          QStringView location, QStringView title)
{
    uLong crc = crc32(0, nullptr, 0);
    TCrcWalk walk(crc);
    // An empty fact leaves out its name too, so an item without a location hashes the same as one
    // with an empty location.
    const auto fact = [&](QByteArrayView name, QStringView text) {
        if (text.isEmpty())
            return;
        CrcBytes(name, crc);
        walk.Text(text);
    };
    // Bytes of ASCII are their own text; others are read as the object would have held them.
    const auto bytesFact = [&](QByteArrayView name, QByteArrayView bytes, bool utf8) {
        if (bytes.isEmpty())
            return;
        // ASCII bytes are the same in UTF-8, so they go into the sum without a detour through
        // UTF-16.
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
            CrcBytes(name, crc);
            CrcBytes(bytes, crc);
        } else {
            fact(name, utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes));
        }
    };
    // The folder counts for a live item alone. A trashed item counts as "trashed" with "Y"
    // instead, so moving it to another folder does not change its hash.
    if (!trashed)
        bytesFact("folderUuid", folderUuid, false);
    fact("location", location);
    // The name goes in even when the details are empty, unlike the facts.
    CrcBytes("secureContents", crc);
    walk.Value(details);
    bytesFact("securityLevel", securityLevel, true);
    fact("title", title);
    if (trashed)
        fact("trashed", u"Y");
    fact("typeName", CategoryToTypeName(kind));
    return QByteArray::number(quint32(crc), 16);
}

// ---- writing ----

bool TKeychainFormat3::FailUnopened(const QByteArray& uuid, const TJSONObject* item)
{
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (const QString damage = item ? ItemDamage(uuid) : QString(); !damage.isEmpty())
        return Fail(damage);
    return Fail(Translate("The item %1 cannot be saved: its record is missing or damaged.")
                    .arg(QString::fromLatin1(uuid)));
}

// Seals the edited details and writes the cached item object. Kind, trashed, location, title and
// folder go into the hash alone; the members themselves must have been set before with the same
// values, or the hash would not fit the file. The result tells whether the item was written.
bool TKeychainFormat3::SaveItem(int kind, const QByteArray& uuid, qint64 updated, bool trashed,
                                QStringView location, QStringView title, const QByteArray& folderUuid)
{
    // The details handed in did not parse: the save fails and the stored item stays as it is.
    if (m_refusedDetails.contains(uuid))
        return Fail(Translate("The item %1 was not saved: its details are no valid JSON object.")
                        .arg(QString::fromLatin1(uuid)));
    // A time of 0 means now.
    const qint64 time = updated ? updated : Now();
    TJSONObject* item = CachedItemFile(uuid);
    bool written = false;
    // Details that did not open are never written over: they may open with keys we lack.
    bool opened = false;
    if (item && !IsLocked() && DecryptDetails(uuid, &opened) && opened) {
        SetJSONInt64(item, "updatedAt", time);
        SetJSONInt64(item, "txTimestamp", time);
        // Taken from the cache with the setters' changes. The text decrypted just above was needed
        // to learn that the stored details open, and is not what gets written.
        const TJSONObject* details = DetailsJson(uuid);
        QByteArray text = details ? JSONToText(details) : kEmptyDetails;
        TWipeOnExit wipe(text);
        // Declared out here because the view from SecurityLevelOf points into it while the hash is
        // made.
        QByteArray level;
        SetJSONString(item, "contentsHash",
                      ContentsHash(text, kind, trashed, folderUuid, SecurityLevelOf(*this, item, level),
                                   location, title),
                      false);
        // The plain text is sealed after the hash is taken from the same text, so the two belong
        // together.
        const QByteArray encrypted = EncryptForItem(uuid, text);
        if (!encrypted.isEmpty()) {
            SetJSONString(item, "encrypted", Base64Encode(encrypted), false);
            written = WriteItemFile(uuid, JSONToText(item), true);
        } else {
            Fail(Translate("%1 could not be written.").arg(ItemFilePath(uuid)));
        }
    } else {
        FailUnopened(uuid, item);
    }
    Contents().SetDate(uuid, time);
    // In a batch the index waits for CommitBatch, which writes it after the item files.
    if (!m_batch)
        Contents().SaveIfFound();
    return written;
}

// A folder is an item of kind 9 whose title is repeated in the hash arguments. The setters change
// the cached item and the index, and SaveItem then writes the file.
bool TKeychainFormat3::SaveFolder(const QByteArray& uuid, const QByteArray& parentUuid, qint64 updated,
                                  bool trashed, QStringView title)
{
    BeginSave(uuid);
    bool saved = false;
    try {
        SetItemTitle(uuid, title);
        SetItemTrashed(uuid, trashed);
        SetItemFolder(uuid, parentUuid, true);
        saved = SaveItem(9, uuid, updated, trashed, {}, title, parentUuid);
    } catch (...) {
        // Without this the half-changed folder would stay in the caches after an exception.
        EndSave(uuid);
        throw;
    }
    EndSave(uuid);
    return saved;
}

// Writes the text of a new file without touching the caches or the disk. An empty result means
// that the item key is not open. The parsed details may be null; the text is then parsed here for
// the hash, and for a login once more for the user name.
QByteArray TKeychainFormat3::BuildItemFileText(int kind, const QByteArray& uuid, qint64 created,
                                               qint64 updated, qint64 faveIndex, bool trashed,
                                               const QByteArray& folderUuid, QStringView title,
                                               QStringView location, QStringView locationKey,
                                               QStringView tags, QByteArrayView autosubmit,
                                               const QByteArray& details, const TJSONObject* parsedDetails)
{
    // The file names the key it is sealed with: a new file has no older one to read back.
    const QByteArray keyId = ItemKeyId();
    const QByteArray encrypted = EncryptWithKeyId(keyId, details);
    if (encrypted.isEmpty())
        return {};
    // An estimate that saves moving the buffer: the long texts at their full size, and 512 bytes
    // for the short members. Going beyond it is allowed, as each write asks for room itself.
    TItemTextWriter item(Base64EncodedSize(encrypted.size()) + QuotedRoom(title) + QuotedRoom(location) +
                         QuotedRoom(locationKey) + 512);
    item.Bytes("keyID", keyId);
    item.Wide("locationKey", locationKey);
    item.SealedText("encrypted", encrypted);
    item.Wide("typeName", CategoryToTypeName(kind));
    item.Wide("location", location);
    item.Bytes("uuid", uuid);
    item.Number("updatedAt", updated);
    item.Number("createdAt", created);
    item.Wide("title", title);
    item.Bytes("contentsHash",
               parsedDetails ? ContentsHash(parsedDetails, kind, trashed, folderUuid, "SL5", location, title)
                             : ContentsHash(details, kind, trashed, folderUuid, "SL5", location, title));
    // The level must be the one hashed above. When the file is read, KeyIdOfItem goes by this
    // level before keyID, so the details open again if ItemKeyId() names the SL5 key.
    item.Bytes("securityLevel", "SL5");
    // The low seven bits decide, so 129 counts as a login as 1 does.
    const bool login = (kind & 127) == 1;
    const QStringList tagLines = TagLines(tags);
    // The object is left out when it would be empty.
    if (login || faveIndex > 0 || !tagLines.isEmpty()) {
        item.Open("openContents");
        if (login) {
            item.Bytes("autosubmit", AutosubmitName(autosubmit));
            std::unique_ptr<TJSONObject> parsed;
            if (!parsedDetails)
                parsed = ParseJSONObjectSecure(NewSecureStringA(QByteArrayView(details)));
            const QString user = lm::ItemUsername(parsedDetails ? parsedDetails : parsed.get());
            // Made from the location key and the user name together; without a user name no hash
            // is written.
            if (!user.isEmpty())
                item.Bytes("usernameHash", Sha256HexLower(locationKey, user));
        }
        if (faveIndex > 0)
            item.Number("faveIndex", faveIndex);
        if (!tagLines.isEmpty())
            item.Value("tags", *TagsArray(tags));
        item.Close();
    }
    if (!folderUuid.isEmpty())
        item.Bytes("folderUuid", folderUuid);
    if (trashed)
        item.True("trashed");
    return item.Take();
}

// Writes the file, or hands it to the batch, and adds an index row that is not saved yet. Outside
// a batch CommitItem saves the index and CancelItem takes both back. When the method fails after
// adding the row, it drops the row again.
bool TKeychainFormat3::CreateItem(const TLmNewItem& item)
{
    bool gathered = false;
    const bool pending = GatheredText(item.Uuid, gathered) != nullptr;
    if (IsLocked())
        return Fail(Translate("The vault is locked."));
    if (!IsUUID(QString::fromLatin1(item.Uuid)))
        return Fail(Translate("%1 is not a valid item identifier.").arg(QString::fromLatin1(item.Uuid)));
    // An item removed earlier in the same batch is gathered but not pending, so its identifier may
    // be used again although the file is still on disk.
    if (pending || (!gathered && ItemFileExists(item.Uuid)))
        return Fail(Translate("The item %1 is in the vault already.").arg(QString::fromLatin1(item.Uuid)));
    // The file's location is the first line of the URLs; the full list goes into the details.
    const QString location = CutAtLineBreak(item.Urls);
    const QString locationKey = GetDomainOfURL(location);
    Contents().AddRow(item.Uuid, CategoryToTypeName(item.Kind), item.Trashed, item.Created, locationKey,
                      item.Title, item.FolderUuid);
    QByteArray text = item.Details ? item.Details->Text().view().toByteArray() : kEmptyDetails;
    TWipeOnExit wipeText(text);
    // The details as written, parsed once for the hash and the user name as well.
    std::unique_ptr<TJSONObject> object;
    if (!text.isEmpty() && text != kEmptyDetails) {
        TJSONParseStatus status = TJSONParseStatus::Damaged;
        // Parsed with a status, so that an object read in part is not used for the hash or written
        // back.
        object = ParseJSONObjectSecure(item.Details, &status);
        if (!object || status != TJSONParseStatus::Parsed) {
            object.reset();
        } else {
            // Both an empty text and "[]" mean no URLs; the member is then removed, so that none
            // is left over from the details handed in.
            if (!item.Urls.isEmpty() && item.Urls != u"[]")
                SetJSONSecureString(object.get(), "URLs", NewSecureStringA(UrlsToJson(item.Urls)),
                                    TJSONTextKind::Array);
            else
                RemoveJSONMember(object.get(), "URLs");
            if (!item.Icon.isEmpty())
                SetJSONString(object.get(), "customIcon", item.Icon, true);
            else
                RemoveJSONMember(object.get(), "customIcon");
            // Zeroed before the assignment, because afterwards the wiper reaches the new buffer
            // alone.
            SecureZero(text.data(), size_t(text.size()));
            text = JSONToText(object.get());
        }
    } else if (text.isEmpty()) {
        text = kEmptyDetails;
    }
    const QByteArray file = BuildItemFileText(
        item.Kind, item.Uuid, item.Created, item.Updated, item.FaveIndex, item.Trashed, item.FolderUuid,
        item.Title, location, locationKey, item.Tags, item.Autosubmit, text, object.get());
    if (file.isEmpty()) {
        Contents().DropRow(item.Uuid);
        return Fail(Translate("%1 could not be written.").arg(ItemFilePath(item.Uuid)));
    }
    ForgetItem(item.Uuid);
    // The last argument marks the file as new. It is false when the batch had removed this
    // identifier: the old file may still exist, and CommitBatch has to read it to be able to
    // restore it.
    if (WriteItemFile(item.Uuid, file, false, !gathered))
        return true;
    // No row without its file, else the next index written would name it.
    Contents().DropRow(item.Uuid);
    return false;
}

// Takes back a created item: outside a batch the file is deleted at once, inside one a removal is
// noted and CommitBatch deletes the file. The unsaved index row goes in both cases.
bool TKeychainFormat3::CancelItem(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return false;
    ForgetItem(uuid);
    Contents().DropRow(uuid);
    if (!m_batch)
        return DeleteWatchedFile(ItemFilePath(uuid));
    bool gathered = false;
    const bool pending = GatheredText(uuid, gathered) != nullptr;
    // Nothing to cancel: no text waits, and the item is either removed in this batch already or
    // has no file.
    if (!pending && (gathered || !QFileInfo::exists(ItemFilePath(uuid))))
        return false;
    // The entry replaces a waiting text, so an item created and cancelled in one batch is not
    // written.
    m_batch->Files[uuid.toUpper()] = {uuid, {}, true};
    return true;
}

// An item file without its index row would be listed by some readers and not by others: when
// the index cannot be written, the new file goes too and the vault stays as it was.
bool TKeychainFormat3::CommitItem(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return false;
    bool gathered = false;
    const bool pending = GatheredText(uuid, gathered) != nullptr;
    // In a batch this merely confirms that the item is there; files and index are written by
    // CommitBatch.
    if (m_batch)
        return pending || (!gathered && QFileInfo::exists(ItemFilePath(uuid)));
    if (!QFileInfo::exists(ItemFilePath(uuid)))
        return Fail(Translate("%1 does not exist.").arg(ItemFilePath(uuid)));
    // Cleared first, so that FailWrite below finds the reason of this save and not an older error.
    SetLastError(ERROR_SUCCESS);
    if (Contents().Save()) {
        ClearLastError();
        return true;
    }
    // The failure is recorded before the file is deleted, since the deletion could change the last
    // error.
    FailWrite(Contents().FilePath());
    CancelItem(uuid);
    return false;
}

// ---- batches ----

TKeychainFormat3::TBatch::~TBatch()
{
    // The descriptor is negative when the folder could not be opened, and then there is nothing to
    // close.
    if (DataFolderFd >= 0)
        ::close(DataFolderFd);
}

// Batches do not nest: a second call returns false and leaves the running one alone. A data folder
// that cannot be opened does not stop the batch, as ItemFileExists falls back to the full path.
bool TKeychainFormat3::BeginBatch()
{
    if (IsLocked() || m_batch)
        return false;
    m_batch = std::make_unique<TBatch>();
    m_batch->DataFolderFd =
        ::open(QFile::encodeName(VaultPath() + DataFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return true;
}

bool TKeychainFormat3::ItemFileExists(const QByteArray& uuid) const
{
    if (!m_batch || m_batch->DataFolderFd < 0)
        return QFileInfo::exists(ItemFilePath(uuid));
    const QByteArray name = QFile::encodeName(QString::fromLatin1(uuid) + ItemFileExtension());
    // Looks the name up in the folder already open, which spares resolving the whole path for each
    // item of a large batch.
    return ::faccessat(m_batch->DataFolderFd, name.constData(), F_OK, 0) == 0;
}

// Three answers: not found means the batch knows nothing of the item and the file counts; found
// with null means removed; found with a text is the new content. Keys are upper case, so the
// spelling of an identifier does not matter. The pointer holds as long as the entry does.
const QByteArray* TKeychainFormat3::GatheredText(const QByteArray& uuid, bool& found) const
{
    found = false;
    if (!m_batch)
        return nullptr;
    const auto file = m_batch->Files.find(uuid.toUpper());
    if (file == m_batch->Files.end())
        return nullptr;
    found = true;
    return file->second.Removed ? nullptr : &file->second.Text;
}

bool TKeychainFormat3::WriteItemFile(const QByteArray& uuid, const QByteArray& text, bool waitWhileLocked,
                                     bool isNew)
{
    // In a batch the text is merely kept, and a later write of the same item replaces it. True
    // then means gathered, not on disk.
    if (m_batch) {
        m_batch->Files[uuid.toUpper()] = {uuid, text, false, isNew};
        ClearLastError();
        return true;
    }
    // A write that fails leaves its reason as the last error; none left means it gave none.
    SetLastError(ERROR_SUCCESS);
    if (!WriteTextFileSafely(ItemFilePath(uuid), text, waitWhileLocked))
        return FailWrite(ItemFilePath(uuid));
    ClearLastError();
    return true;
}

// Carries out the batch in three steps: the item files, then the removals, then the index. If one
// fails, what was done is undone from copies taken beforehand and the index edits are dropped. The
// batch ends either way.
bool TKeychainFormat3::CommitBatch()
{
    if (!m_batch)
        return false;
    struct TUndo
    {
        QString Path;
        bool Existed = false;
        QByteArray Text;
    };
    std::vector<TUndo> undo;
    std::vector<TUndo> removals;
    std::vector<TFileReplacement> writes;
    for (const auto& [key, file] : m_batch->Files) {
        TUndo before{ItemFilePath(file.Uuid), false, {}};
        // An entry marked new is known to have no file, which spares the look at the disk; undoing
        // it means deleting the file.
        before.Existed = !file.New && QFileInfo::exists(before.Path);
        if (before.Existed)
            before.Text = ReadFileText(before.Path);
        // Removals wait until the writes have succeeded, so a failed write costs no file that was
        // to be deleted.
        if (file.Removed) {
            removals.push_back(std::move(before));
            continue;
        }
        writes.push_back({before.Path, file.Text, file.New});
        undo.push_back(std::move(before));
    }
    // Every item file of the batch reaches the disk with one flush, not one per item.
    qsizetype replaced = 0;
    bool written = WriteTextFilesSafely(writes, replaced);
    // undo was filled in the order of writes, so its first entries match the files already
    // replaced: if one of three was replaced, the first alone is kept for undoing.
    undo.resize(size_t(replaced));
    for (TUndo& before : removals) {
        if (!written)
            break;
        // A file that did not exist counts as removed.
        written = !before.Existed || DeleteWatchedFile(before.Path);
        if (written)
            undo.push_back(std::move(before));
    }
    // The index goes last, so that none of its rows ever names a file that is not there; it
    // takes the rows a killed writer's files lack with it.
    if (written)
        Contents().AddMissingRows();
    written = written && Contents().SaveEdits();
    if (!written) {
        // Undone from last to first: a file that existed gets its old text back, a new one is
        // deleted.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            if (it->Existed)
                WriteTextFileSafely(it->Path, it->Text, true);
            else
                DeleteWatchedFile(it->Path);
        }
        // Drops the rows and edits of the batch, which now describe files that were rolled back.
        Contents().Reset();
    }
    EndBatch();
    return written;
}

// No item file has been written at this point, so dropping the index edits and the gathered texts
// is enough. Without a batch nothing happens.
void TKeychainFormat3::CancelBatch()
{
    if (m_batch)
        Contents().Reset();
    EndBatch();
}

// The batch's items are read again from their files, as they now are.
void TKeychainFormat3::EndBatch()
{
    if (!m_batch)
        return;
    // Taken out of the member first, so that the code below already runs without a batch; the
    // object and its descriptor go at the end of the method.
    const std::unique_ptr<TBatch> batch = std::move(m_batch);
    for (const auto& [key, file] : batch->Files)
        ForgetItem(file.Uuid);
}

// A folder is created as an item of kind 9 with empty details and the parent as its folder. Like
// an item it needs CommitFolder or CancelFolder afterwards.
bool TKeychainFormat3::CreateFolder(const QByteArray& uuid, const QByteArray& parentUuid, bool trashed,
                                    qint64 updated, qint64 created, QStringView title)
{
    TLmNewItem folder;
    folder.Kind = 9;
    folder.Uuid = uuid;
    folder.Created = created;
    folder.Updated = updated;
    folder.Trashed = trashed;
    folder.FolderUuid = parentUuid;
    folder.Title = title.toString();
    folder.Autosubmit = "0";
    folder.Details = NewSecureStringA(QByteArrayView(kEmptyDetails));
    return CreateItem(folder);
}

bool TKeychainFormat3::CancelFolder(const QByteArray& uuid)
{
    return CancelItem(uuid);
}

bool TKeychainFormat3::CommitFolder(const QByteArray& uuid)
{
    return CommitItem(uuid);
}

// The file is not deleted but overwritten with "{}", and the row is removed from the index. An
// item without a file counts as erased already.
bool TKeychainFormat3::EraseItem(const QByteArray& uuid)
{
    if (!IsUUID(QString::fromLatin1(uuid)))
        return false;
    ForgetItem(uuid);
    Contents().RemoveRow(uuid);
    const QString path = ItemFilePath(uuid);
    return !QFileInfo::exists(path) || WriteTextFileSafely(path, kEmptyDetails, true);
}

void TKeychainFormat3::SetItemUsernameHash(const QByteArray& uuid, QByteArrayView hash)
{
    if (TJSONObject* open = OpenContents(uuid))
        SetJSONString(open, "usernameHash", hash, false);
}

QByteArray TKeychainFormat3::GetUsernameHash(const QByteArray& uuid)
{
    const TJSONObject* item = CachedItemFile(uuid);
    // Reads without OpenContents, which would add an empty object to an item that has none.
    return item ? ReadJSONString(ReadJSONObject(item, "openContents"), "usernameHash") : QByteArray();
}

// ---- setters ----

TJSONObject* TKeychainFormat3::OpenContents(const QByteArray& uuid)
{
    TJSONObject* item = CachedItemFile(uuid);
    if (!item)
        return nullptr;
    TJSONObject* open = ReadJSONObject(item, "openContents");
    if (!open) {
        SetJSONValue(item, "openContents", std::make_unique<TJSONObject>(), false);
        // Asked for again because the item has taken over the new object.
        open = ReadJSONObject(item, "openContents");
    }
    return open;
}

// Like the setters below, changes the cached item and, where the index has a column for it, the
// index. Nothing reaches the file before SaveItem. An item that cannot be read is left alone in
// both.
void TKeychainFormat3::SetItemTitle(const QByteArray& uuid, QStringView title)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        SetJSONWideString(item, "title", title, false);
        Contents().SetTitle(uuid, title);
    }
}

void TKeychainFormat3::SetItemLocationKey(const QByteArray& uuid, QStringView locationKey)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        SetJSONWideString(item, "locationKey", locationKey, false);
        Contents().SetLocationKey(uuid, locationKey);
    }
}

// The index is not told: its rows carry the location key, which SetItemLocationKey sets.
void TKeychainFormat3::SetItemLocation(const QByteArray& uuid, QStringView location)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        if (location.isEmpty())
            RemoveJSONMember(item, "location");
        else
            SetJSONWideString(item, "location", location, false);
    }
}

void TKeychainFormat3::SetItemKind(const QByteArray& uuid, int kind)
{
    const QString typeName = CategoryToTypeName(kind);
    TJSONObject* item = CachedItemFile(uuid);
    // A kind without a type name changes nothing, so that neither file nor index gets an empty
    // type.
    if (!item || typeName.isEmpty())
        return;
    SetJSONWideString(item, "typeName", typeName, false);
    Contents().SetType(uuid, typeName);
}

void TKeychainFormat3::SetItemFolder(const QByteArray& uuid, const QByteArray& folderUuid, bool)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        // An empty folder means the top level: the member is removed, and the index is given the
        // empty value.
        if (folderUuid.isEmpty())
            RemoveJSONMember(item, "folderUuid");
        else
            SetJSONString(item, "folderUuid", folderUuid, false);
        Contents().SetFolder(uuid, folderUuid);
    }
}

void TKeychainFormat3::SetItemTrashed(const QByteArray& uuid, bool trashed)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        SetJSONBoolean(item, "trashed", trashed);
        Contents().SetTrashed(uuid, trashed);
    }
}

void TKeychainFormat3::SetItemFaveIndex(const QByteArray& uuid, qint64 position)
{
    TJSONObject* item = CachedItemFile(uuid);
    if (!item)
        return;
    // The position belongs in openContents. A copy at the top level is removed, so that the two
    // places cannot disagree.
    RemoveJSONMember(item, "faveIndex");
    TJSONObject* open = OpenContents(uuid);
    if (position != 0)
        SetJSONInt64(open, "faveIndex", position);
    else
        RemoveJSONMember(open, "faveIndex");
}

void TKeychainFormat3::SetItemTags(const QByteArray& uuid, QStringView tags)
{
    TJSONObject* item = CachedItemFile(uuid);
    if (!item)
        return;
    // As with the position, a list at the top level gives way to the one in openContents.
    RemoveJSONMember(item, "tags");
    TJSONObject* open = OpenContents(uuid);
    if (!TagLines(tags).isEmpty())
        SetJSONValue(open, "tags", TagsArray(tags), false);
    else
        RemoveJSONMember(open, "tags");
}

void TKeychainFormat3::SetItemScope(const QByteArray& uuid, QByteArrayView scope)
{
    if (TJSONObject* open = OpenContents(uuid))
        SetJSONString(open, "scope", scope, false);
}

void TKeychainFormat3::SetItemAutosubmit(const QByteArray& uuid, QByteArrayView policy)
{
    if (TJSONObject* open = OpenContents(uuid))
        SetJSONString(open, "autosubmit", policy, false);
}

void TKeychainFormat3::SetItemCtrlA(const QByteArray& uuid, bool on)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        // Off is stored as a missing member, not as false.
        if (on)
            SetJSONBoolean(item, "ctrlA", true);
        else
            RemoveJSONMember(item, "ctrlA");
    }
}

void TKeychainFormat3::SetItemAutoType(const QByteArray& uuid, bool on)
{
    if (TJSONObject* item = CachedItemFile(uuid)) {
        if (on)
            SetJSONBoolean(item, "autoType", true);
        else
            RemoveJSONMember(item, "autoType");
    }
}

// URLs are part of the details and so are sealed with them at the next save.
void TKeychainFormat3::SetItemUrls(const QByteArray& uuid, QStringView urls)
{
    TJSONObject* details = DetailsJson(uuid);
    if (!details)
        return;
    if (urls.isEmpty())
        RemoveJSONMember(details, "URLs");
    else
        SetJSONSecureString(details, "URLs", NewSecureStringA(UrlsToJson(urls)), TJSONTextKind::Array);
}

// Does nothing: both arguments are ignored, and the title and location are set through their own
// setters.
void TKeychainFormat3::SetOverviewJson(const QByteArray&, QByteArrayView) {}

// Lines "a" and "b", with LF or CRLF ends, give [{"url":"a"},{"url":"b"}]. An empty line in
// between becomes an object with an empty url, so the callers here test for an empty text first.
QByteArray TKeychainFormat3::UrlsToJson(QStringView urls)
{
    TJSONArray array;
    for (QStringView line : urls.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        auto object = std::make_unique<TJSONObject>();
        SetJSONWideString(object.get(), "url", line, false);
        array.Add(std::move(object));
    }
    return JSONToText(&array);
}

// ---- section fields with their flat mirrors ----

QByteArray TKeychainFormat3::GetFieldText(const QByteArray& uuid, QByteArrayView section,
                                          QByteArrayView field)
{
    QByteArray value = TCloudKeychainFormat::GetFieldText(uuid, section, field);
    if (value.isEmpty() && !field.isEmpty())
        value = ReadJSONString(DetailsForRead(uuid), field);
    return value;
}

QByteArray TKeychainFormat3::GetFieldMemberText(const QByteArray& uuid, QByteArrayView section,
                                                QByteArrayView member, QByteArrayView field)
{
    QByteArray value = TCloudKeychainFormat::GetFieldMemberText(uuid, section, member, field);
    // The mirror carries the name of the member, not that of the field.
    if (value.isEmpty() && !member.isEmpty())
        value = ReadJSONString(DetailsForRead(uuid), member);
    return value;
}

QString TKeychainFormat3::GetFieldWideText(const QByteArray& uuid, QByteArrayView section,
                                           QByteArrayView field)
{
    QString value = TCloudKeychainFormat::GetFieldWideText(uuid, section, field);
    if (value.isEmpty() && !field.isEmpty())
        value = ReadJSONWideString(DetailsForRead(uuid), field);
    return value;
}

QString TKeychainFormat3::GetFieldMemberWideText(const QByteArray& uuid, QByteArrayView section,
                                                 QByteArrayView member, QByteArrayView field)
{
    QString value = TCloudKeychainFormat::GetFieldMemberWideText(uuid, section, member, field);
    if (value.isEmpty() && !member.isEmpty())
        value = ReadJSONWideString(DetailsForRead(uuid), member);
    return value;
}

qint64 TKeychainFormat3::GetFieldInt64(const QByteArray& uuid, QByteArrayView section, QByteArrayView field)
{
    qint64 value = TCloudKeychainFormat::GetFieldInt64(uuid, section, field);
    // 0 counts as missing here, so a stored 0 gives way to the value of the mirror.
    if (value == 0 && !field.isEmpty())
        value = ReadJSONInt64(DetailsForRead(uuid), field, 0);
    return value;
}

// Keeps the flat member equal to the section field just set. An empty value removes it, and
// without a name there is nothing to mirror.
void TKeychainFormat3::MirrorText(const QByteArray& uuid, QByteArrayView name, QStringView value)
{
    TJSONObject* details = name.isEmpty() ? nullptr : DetailsJson(uuid);
    if (!details)
        return;
    if (value.isEmpty())
        RemoveJSONMember(details, name);
    else
        SetJSONWideString(details, name, value, true);
}

void TKeychainFormat3::SetFieldText(int kind, const QByteArray& uuid, bool clearIfEmpty, QStringView title,
                                    int fieldKind, QByteArrayView value, QByteArrayView field,
                                    const TLmSectionInfo& section)
{
    TCloudKeychainFormat::SetFieldText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    // The bytes are read as UTF-8 for the mirror.
    MirrorText(uuid, field, QString::fromUtf8(value));
}

void TKeychainFormat3::SetFieldMemberText(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                          QByteArrayView value, QByteArrayView member, QByteArrayView field,
                                          const TLmSectionInfo& section)
{
    TCloudKeychainFormat::SetFieldMemberText(kind, uuid, title, fieldKind, value, member, field, section);
    MirrorText(uuid, member, QString::fromUtf8(value));
}

void TKeychainFormat3::SetFieldWideText(int kind, const QByteArray& uuid, bool clearIfEmpty,
                                        QStringView title, int fieldKind, QStringView value,
                                        QByteArrayView field, const TLmSectionInfo& section)
{
    TCloudKeychainFormat::SetFieldWideText(kind, uuid, clearIfEmpty, title, fieldKind, value, field, section);
    MirrorText(uuid, field, value);
}

void TKeychainFormat3::SetFieldMemberWideText(int kind, const QByteArray& uuid, QStringView title,
                                              int fieldKind, QStringView value, QByteArrayView member,
                                              QByteArrayView field, const TLmSectionInfo& section)
{
    TCloudKeychainFormat::SetFieldMemberWideText(kind, uuid, title, fieldKind, value, member, field, section);
    MirrorText(uuid, member, value);
}

void TKeychainFormat3::SetFieldInt64(int kind, const QByteArray& uuid, QStringView title, int fieldKind,
                                     qint64 value, QByteArrayView field, const TLmSectionInfo& section)
{
    TCloudKeychainFormat::SetFieldInt64(kind, uuid, title, fieldKind, value, field, section);
    // 64 bits: dates are Unix seconds and pass 2038.
    if (TJSONObject* details = field.isEmpty() ? nullptr : DetailsJson(uuid))
        SetJSONInt64(details, field, value);
}

// Both places have to be cleared: if the mirror stayed, the getters would fall back to it and the
// removed value would appear again.
void TKeychainFormat3::RemoveField(int kind, const QByteArray& uuid, QByteArrayView field,
                                   QByteArrayView section)
{
    TCloudKeychainFormat::RemoveField(kind, uuid, field, section);
    if (TJSONObject* details = field.isEmpty() ? nullptr : DetailsJson(uuid))
        RemoveJSONMember(details, field);
}

} // namespace lm
