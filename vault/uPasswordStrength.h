// The password strength score that logins cache and the audits compare, its rating word and the
// colour of its band. The score is a fixed additive rule, not an entropy estimate.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace lm {

// The score of a UTF-8 password, at most 100 and possibly negative, with the strength factor
// of the settings. A password on the common-password list scores at most 20.
int GetPasswordStrength(QByteArrayView password);
// The same with a given strength factor.
int GetPasswordStrength(QByteArrayView password, double factor);

// "Terrible", "Weak", "Fair", "Good", "Excellent" or "Fantastic", translated.
QString GetStrengthRating(int score);

struct TStrengthColour
{
    int Red = 0, Green = 0, Blue = 0;
    bool operator==(const TStrengthColour&) const = default;
};
// The colour a strength bar shows for a score.
TStrengthColour GetStrengthColour(int score);

// The common-password list compares without regard to case (ASCII letters). Test seam: a
// list given here replaces the built-in one; an empty text puts the built-in one back.
bool IsCommonPassword(QByteArrayView password);
void SetCommonPasswordList(QByteArrayView lines);
// The number of passwords on the list in use (loads it).
qsizetype CommonPasswordCount();
// Whether the list in use has been loaded (without loading it).
bool CommonPasswordListLoaded();

} // namespace lm
