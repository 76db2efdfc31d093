// How an imported file's bytes become text, and what a file is by its first bytes: one road for
// every reader, so that no reader guesses an encoding or replaces a byte on its own.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

// How an imported file's bytes became text.
enum TImportTextStatus : quint8 {
    itsText,
    // Neither marked nor valid UTF-8, and no legacy reading allowed: the user may allow it.
    itsNotUtf8,
    // Marked as UTF-16 or UTF-32 but not valid in it.
    itsBadUnicode,
    // Text holding a NUL character, which no item can keep.
    itsNul,
};

// Where the first fault lies: its line (from 1) and the bytes that make it.
struct TImportTextFault
{
    qsizetype Line = 0;
    // Where the bytes lie in what was decoded, its mark included.
    qsizetype Offset = 0;
    QByteArray Bytes;
    // The encoding the bytes break: "UTF-8", "UTF-16" or "UTF-32".
    QString Encoding;
};

struct TImportText
{
    TImportTextStatus Status = itsText;
    QString Text;
    TImportTextFault Fault;
};

// The bytes as text: a byte-order mark (UTF-8, UTF-16 and UTF-32 in either order) honoured,
// UTF-16 without a mark recognised, else strict UTF-8; bytes that are not UTF-8 are read as
// Windows-1252 only when `legacy` allows it. Never a replacement character: a fault gives a
// status, and no text (but for a NUL), with where it lies.
TImportText DecodeImportFile(QByteArrayView bytes, bool legacy);
// The same without making the text: whether and where the bytes fail, for asking first.
TImportText ProbeImportFile(QByteArrayView bytes);
// What the user is told for a status other than itsText, naming the file and the fault.
QString ImportTextError(const QString& fileName, const TImportText& text);
// An HTML page that declares its text Windows-1252 (or Latin-1 or ASCII, which browsers read as
// Windows-1252) in its head.
bool DeclaresLegacyCharset(QByteArrayView head);

// What a file's first bytes show it to be, whatever its name says.
enum class TImportContent : quint8 {
    Empty,
    Text,
    Html,
    Interchange,
    Json,
    Xml,
    KeePass,
    Database,
    Archive,
    Image,
    Pdf,
    Binary,
};
TImportContent SniffImportContent(QByteArrayView head);
// Contents that no reader takes.
bool IsForeignContent(TImportContent content);
// Why a file of such content is refused, and what to do instead.
QString ForeignFileMessage(const QString& fileName, TImportContent content);

} // namespace lm
