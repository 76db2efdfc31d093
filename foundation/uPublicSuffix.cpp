/*
 * Parses a public-suffix list into exception, wildcard and plain rules, and finds from them the
 * registrable part of a host name. The shared list is built on first use from the embedded
 * resource. Rules with non-ASCII letters are added in Unicode and in punycode, so that a host can
 * be matched in either form. Plain rules of two labels are also indexed by their last label, which
 * is what GetSuffixRules answers from.
 */
#include "foundation/uPublicSuffix.h"

#include "foundation/uExceptions.h"

#include <QFile>
#include <QUrl>

#include <vector>

namespace lm {

namespace {

constexpr char kListResource[] = ":/publicsuffix/public_suffix_list.dat";

// The rule text of one list line: up to the first blank; empty for blanks and comments.
QByteArrayView RuleOfLine(QByteArrayView line)
{
    line = line.trimmed();
    if (line.startsWith("//"))
        return {};
    qsizetype end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
    return line.first(end);
}

bool IsAscii(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

} // namespace

const TPublicSuffixList& TPublicSuffixList::Instance()
{
    // Initialised once, even with several threads calling. If the lambda throws, the list stays
    // unbuilt and the next call tries again.
    static const TPublicSuffixList list = [] {
        QFile file(QString::fromLatin1(kListResource));
        if (!file.open(QIODevice::ReadOnly))
            throw ELockmere(QStringLiteral("The built-in public-suffix list is missing."));
        return TPublicSuffixList(file.readAll());
    }();
    return list;
}

TPublicSuffixList::TPublicSuffixList(QByteArrayView text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // The last line may lack a line break.
        if (end < 0)
            end = text.size();
        const QByteArrayView rule = RuleOfLine(text.sliced(start, end - start));
        if (!rule.isEmpty()) {
            const QString unicode = QString::fromUtf8(rule).toLower();
            AddRule(unicode);
            if (!IsAscii(unicode))
                AddRule(QString::fromLatin1(QUrl::toAce(unicode)));
        }
        start = end + 1;
    }
}

void TPublicSuffixList::AddRule(const QString& rule)
{
    // Also drops a rule whose punycode conversion failed, as toAce then gives an empty string.
    if (rule.isEmpty())
        return;
    if (rule.startsWith(u'!')) {
        m_exceptions.insert(rule.mid(1));
    } else if (rule.startsWith(u"*.")) {
        m_wildcards.insert(rule.mid(2));
    } else {
        m_rules.insert(rule);
        const qsizetype dot = rule.indexOf(u'.');
        // Exactly one dot, not at the start: "co.uk" is filed under "uk" as ".co.uk", while "uk"
        // and "a.b.uk" are not indexed.
        if (dot > 0 && rule.indexOf(u'.', dot + 1) < 0) {
            QStringList& list = m_twoLabelRules[rule.mid(dot + 1)];
            const QString suffix = u'.' + rule;
            if (!list.contains(suffix))
                list.append(suffix);
        }
    }
}

QString TPublicSuffixList::RegistrableDomain(QStringView host) const
{
    if (host.isEmpty())
        return {};
    std::vector<qsizetype> starts{0};
    for (qsizetype i = 0; i < host.size(); ++i) {
        if (host[i] != u'.')
            continue;
        if (i == starts.back())
            return {}; // an empty label
        starts.push_back(i + 1);
    }
    // A trailing dot leaves an empty last label: "example.com." is refused.
    if (starts.back() == host.size())
        return {};
    const qsizetype labels = qsizetype(starts.size());
    auto suffix = [&](qsizetype label) { return host.sliced(starts[size_t(label)]); };

    // An exception rule prevails over every other; otherwise the longest rule does, and
    // without one the implicit rule "*" makes the last label the suffix.
    qsizetype publicSuffix = -1;
    for (qsizetype i = 0; i < labels && publicSuffix < 0; ++i)
        if (m_exceptions.find(suffix(i)) != m_exceptions.end())
            publicSuffix = i + 1;
    for (qsizetype i = 0; i < labels && publicSuffix < 0; ++i) {
        if (m_rules.find(suffix(i)) != m_rules.end() ||
            (i + 1 < labels && m_wildcards.find(suffix(i + 1)) != m_wildcards.end()))
            publicSuffix = i;
    }
    if (publicSuffix < 0)
        publicSuffix = labels - 1;
    // The whole host is a public suffix, with no label before it to register.
    if (publicSuffix == 0)
        return {};
    return suffix(publicSuffix - 1).toString();
}

QStringList TPublicSuffixList::SuffixRules(QStringView topLevelLabel) const
{
    if (topLevelLabel.startsWith(u'.'))
        topLevelLabel = topLevelLabel.sliced(1);
    // Keys were stored in lower case without a leading dot, so ".UK" is looked up as "uk".
    const auto it = m_twoLabelRules.find(QStringView(topLevelLabel.toString().toLower()));
    return it == m_twoLabelRules.end() ? QStringList() : it->second;
}

QStringList GetSuffixRules(QStringView topLevelLabel)
{
    return TPublicSuffixList::Instance().SuffixRules(topLevelLabel);
}

} // namespace lm
