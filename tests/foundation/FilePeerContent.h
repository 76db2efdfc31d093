// File contents that tell whether they are whole: equal 64-byte lines naming one version.
#pragma once

#include <QByteArray>

namespace lm::test {

constexpr int kContentLine = 64;

// `size` bytes (a multiple of the line length) of one version.
inline QByteArray VersionContent(qint64 version, qsizetype size)
{
    QByteArray line = "version " + QByteArray::number(version).rightJustified(12, '0') + ' ';
    line = line.leftJustified(kContentLine - 1, '.') + '\n';
    QByteArray content;
    content.reserve(size);
    while (content.size() < size)
        content += line;
    content.truncate(size);
    return content;
}

// The version a whole content of `size` bytes holds, or -1 when it is torn, cut or empty.
inline qint64 WholeVersion(const QByteArray& content, qsizetype size)
{
    if (content.size() != size || size < kContentLine)
        return -1;
    const QByteArray first = content.left(kContentLine);
    bool ok = false;
    const qint64 version = first.mid(8, 12).toLongLong(&ok);
    if (!ok || content != VersionContent(version, size))
        return -1;
    return version;
}

} // namespace lm::test
