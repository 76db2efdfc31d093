// Small text routines for URLs and names, and the display form of a URL shortened to a width
// by replacing its leading folders with ".../".
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

class QFontMetrics;

namespace lm {

// Empty once blanks and control characters are trimmed from both ends.
bool IsBlank(QStringView text);
// The file name without its extension (the part from the last "." of the last path part).
QString RemoveFileExt(const QString& fileName);
// The index of the first entry equal to the text without regard to letter case; -1 for none.
int IndexOfText(QStringView text, const QStringList& list);
// A text that begins with a double or single quote loses it and, when it ends with the same
// quote, that one too; between them "\\" stands for a backslash and a backslash before that
// quote for the quote. Other texts come back unchanged.
QString UnquoteString(const QString& text);
// The 1-based position of `part` in `text` compared in upper case; 0 when absent.
int PosText(QStringView part, QStringView text);
// The text contains "://".
bool HasURLScheme(QStringView text);

// The width of a text in the display's font.
using TTextWidth = std::function<int(const QString&)>;
// The URL, with its folders and then its server dropped step by step in favour of ".../",
// until it is no wider than `width` or only its file part is left.
QString ShortenURLToWidth(const QString& url, const TTextWidth& textWidth, int width);
QString ShortenURLToWidth(const QString& url, const QFontMetrics& metrics, int width);

} // namespace lm
