// The public-suffix list built into the program, and the registrable domain of a host name by
// all of its rules: plain, wildcard and exception rules of both the ICANN and private sections.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <unordered_map>
#include <unordered_set>

namespace lm {

class TPublicSuffixList
{
  public:
    // The built-in list, read once on first use from any thread.
    static const TPublicSuffixList& Instance();

    // A list in the public-suffix list's text form (UTF-8 rules, "//" comments, "*." and "!").
    explicit TPublicSuffixList(QByteArrayView text);

    // The public suffix of a lower-case host name with one label more; empty when the host is
    // a public suffix itself or not a well-formed name (empty, or with an empty label). Rules
    // with non-ASCII labels match both in Unicode and in their ACE ("xn--") form.
    QString RegistrableDomain(QStringView host) const;

    // ".s.t" for each two-label rule "s.t" under the top-level label t, in list order; a
    // leading dot on the label and letter case are ignored.
    QStringList SuffixRules(QStringView topLevelLabel) const;

    qsizetype RuleCount() const { return qsizetype(m_rules.size()); }

  private:
    struct THash
    {
        using is_transparent = void;
        size_t operator()(QStringView s) const { return qHash(s); }
    };
    struct TEqual
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a == b; }
    };
    using TRuleSet = std::unordered_set<QString, THash, TEqual>;

    void AddRule(const QString& rule);

    TRuleSet m_rules;
    TRuleSet m_wildcards;  // "kobe.jp" for the rule "*.kobe.jp"
    TRuleSet m_exceptions; // "city.kobe.jp" for the rule "!city.kobe.jp"
    std::unordered_map<QString, QStringList, THash, TEqual> m_twoLabelRules;
};

// The built-in list's two-label rules under a top-level label (see SuffixRules).
QStringList GetSuffixRules(QStringView topLevelLabel);

} // namespace lm
