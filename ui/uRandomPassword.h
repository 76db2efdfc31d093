// The password generator: random character passwords and diceware pass phrases, every draw
// taken uniformly from the system's cryptographic random source.
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace lm {

inline constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr char kDigits[] = "0123456789";
inline constexpr char kSymbols[] = "!@#$%^&*()_-+=|[]{}'\\\";:.,<>?/~`";
inline constexpr char kAmbiguous[] = "!'-015IOS_`l|~";

// A uniform integer below `bound` (at least 1), by rejection sampling, so no value is more
// likely than another.
std::uint32_t RandomBelow(std::uint32_t bound);

// A password of `length` characters (negative: 8): letters, with `digits` digits and then
// `symbols` symbols each put into a random gap. It is shorter only when digits and symbols
// together exceed the length.
ISecureStringA GeneratePassword(int length, int digits, int symbols, bool allowRepeats, bool avoidAmbiguous);

// The counts of the built-in lists, as the generator's list choices show them.
inline constexpr int kDicewareStandardCount = 7776;
inline constexpr int kDicewareExtendedCount = 17678;
QString DicewareStandardCaption();
QString DicewareExtendedCaption();

// Pass phrases of `wordCount` words joined by `separator`. The standard list is the
// language's "Locale/<lang>/diceware.standard.asc" (foundation/uLocale.h) when the language
// is not "en" and the file exists, else the built-in one; GenerateDiceware takes the interface
// language. The longer list is always the built-in one. Throws ELockmere when a translated list
// holds no word.
ISecureStringA GenerateDiceware(int wordCount, char separator);
ISecureStringA GenerateDicewareWithList(int wordCount, char separator, const QString& language);
ISecureStringA GenerateDicewareExtended(int wordCount, char separator);

// The words of a standard list text ("key=word" or "key<tab>word" lines, keys "11111" to
// "66666"), indexed by the key read in base 6; keys not in that form are left out.
std::vector<QByteArray> ParseDicewareList(const QByteArray& text, char keySeparator);

// Five dice: five characters "1" to "6".
QByteArray RandomDiceKey();
// A uniform index below `count`; nothing when no random value could be had.
std::optional<std::uint64_t> RandomExtendedIndex(std::uint64_t count);
char RandomLetter();
char RandomDigit();
char RandomSymbol();
// Four random digits (the phone pairing code).
QByteArray RandomDigitGroup();

} // namespace lm
