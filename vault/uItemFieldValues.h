// The values of an item's template fields as one list, for copying a card or an identity as
// text: each field of the kind's built-in template in order, formatted for reading.
#pragma once

#include <QStringList>

namespace lm {

class TJSONObject;
class TKeychainFormat;

// Between a field's title and its value in a titled entry.
inline constexpr QChar kFieldValueSeparator = u'=';

// The non-empty values of the fields of the kind's template, in order: texts as stored, dates
// in the long date format, month and year as "MM/YYYY" in the locale's separator, an address as
// one line. With `withTitles` each entry is "title=value".
QStringList GetItemFieldValues(TKeychainFormat& format, const TJSONObject* details, int kind,
                               bool withTitles);

} // namespace lm
