/*
 * Finds options by a text search over the arguments and converts what follows the "=". The typed
 * readers build on each other: the Boolean one reads a number, the number one reads a string, and
 * a failure at any step ends in the caller's fallback.
 */
#include "agent/app/uCmdLine.h"

#include <QCoreApplication>

namespace lm {

TLmCmdLine TLmCmdLine::Program()
{
    return TLmCmdLine(QCoreApplication::arguments());
}

TLmCmdLine::TLmCmdLine(QStringList argv) : m_argv(std::move(argv)) {}

int TLmCmdLine::FindSwitch(QStringView name) const
{
    for (qsizetype i = 1; i < m_argv.size(); ++i) {
        if (m_argv[i].contains(name, Qt::CaseSensitive))
            return int(i - 1);
    }
    return -1;
}

QString TLmCmdLine::SwitchValue(int index, const QString& fallback) const
{
    if (index < 0 || index + 1 >= m_argv.size())
        return fallback;
    const QString& arg = m_argv[index + 1];
    const qsizetype eq = arg.indexOf(u'=');
    return eq < 0 ? arg : arg.mid(eq + 1);
}

QString TLmCmdLine::StringOption(QStringView name, const QString& fallback) const
{
    const int index = FindSwitch(name);
    return index < 0 ? fallback : SwitchValue(index, fallback);
}

int TLmCmdLine::IntOption(QStringView name, int fallback) const
{
    bool ok = false;
    // A bare "-log-level" yields the whole argument, which is no number, so the fallback is
    // returned.
    const int value = StringOption(name, QString::number(fallback)).toInt(&ok, 10);
    return ok ? value : fallback;
}

bool TLmCmdLine::BoolOption(QStringView name, bool fallback) const
{
    // With the low byte alone, 256 reads as false and -1 (0xFF) as true.
    return (IntOption(name, fallback ? 1 : 0) & 0xFF) != 0;
}

bool TLmCmdLine::CommandLineHas(QStringView text) const
{
    return m_argv.join(u' ').contains(text, Qt::CaseSensitive);
}

} // namespace lm
