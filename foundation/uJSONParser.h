// The JSON parser (UTF-8 text to a node tree, strict grammar, bounded nesting) and the
// compact UTF-8 writer, with the entry points the program reads its files and messages with.
#pragma once

#include "foundation/uJSON.h"

#include <functional>

namespace lm {

// How an entry point read its text, so that a caller that saves afterwards can refuse to write
// an empty container over a file it could not read.
enum class TJSONParseStatus {
    Parsed,  // a valid object or array; text after its last closing bracket was cut off
    Blank,   // no text but blanks and control characters: an empty container, nothing lost
    Foreign, // text that does not begin with the opening bracket: an empty container stands in
    Damaged, // begins like one but is no valid JSON, or nests too deep: nullptr
};

// Objects and arrays nest at most this deep; deeper text fails instead of exhausting the stack.
inline constexpr int kJSONMaxDepth = 512;

// The one value that the whole text forms (a UTF-8 byte-order mark before it is skipped); nullptr
// when the text is anything else. A string, number or literal at the top must end the text, while
// an object or array may be followed by whitespace. With `wipe` every string and name made is
// wipe-marked, and the parser's own work buffer is zeroed too.
//
// Bytes that are not UTF-8: a byte that does not begin a well-formed sequence reads as its
// Latin-1 character (text from ANSI-era files keeps its letters); a sequence that is well formed
// in its bits but encodes an overlong form, a surrogate or a code point above U+10FFFF reads as
// one U+FFFD, never as the character its bits would spell.
std::unique_ptr<TJSONValue> ParseJSONValue(QByteArrayView text, bool wipe = false);

// Leading byte-order mark, blanks and control characters at both ends are dropped, and text after
// the last "}" is cut (script files end in ");"). Blank text and text that does not begin with
// "{" give an empty object; nullptr when the object is damaged. `status` tells these apart.
std::unique_ptr<TJSONObject> ParseJSONObject(QByteArrayView text, TJSONParseStatus* status = nullptr);
// The same with "[" and "]".
std::unique_ptr<TJSONArray> ParseJSONArray(QByteArrayView text, TJSONParseStatus* status = nullptr);

// Secret text, parsed in place with the wipe flag and without trimming: nil or empty text, or
// text that does not begin with "{" and end with "}", gives an empty object.
std::unique_ptr<TJSONObject> ParseJSONObjectSecure(const ISecureStringA& text,
                                                   TJSONParseStatus* status = nullptr);
std::unique_ptr<TJSONArray> ParseJSONArraySecure(const ISecureStringA& text,
                                                 TJSONParseStatus* status = nullptr);

// The node as compact UTF-8 JSON in one allocation; empty for nullptr.
QByteArray JSONToText(const TJSONAncestor* node);

// True when the text is one value exactly as JSONToText writes what ParseJSONValue reads from it:
// no blanks, the writer's escapes, well-formed UTF-8, nesting within the bound. One pass that
// builds no tree, for a file that may be patched in place only while it is what a whole write
// of it gives.
bool IsWrittenJSONText(QByteArrayView text);
// IsWrittenJSONText of an object's text that hands `member` the name (between its quotes, as
// written) and the value text of each of its members in order, in the same pass; false when the
// text is not so written or `member` returns false.
using TWrittenMember = std::function<bool(QByteArrayView name, QByteArrayView value)>;
bool IsWrittenJSONObjectText(QByteArrayView text, const TWrittenMember& member);

} // namespace lm
