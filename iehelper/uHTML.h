// The readers of a fill request's three texts: the item overview, the fill data with its saved
// form, and the fill options.
#pragma once

#include "foundation/uJSON.h"

#include <QString>

#include <memory>

namespace lm {

// The text as a JSON object; an empty object for text that is none, nullptr when it is damaged.
std::unique_ptr<TJSONObject> ParseFillObject(const QString& text);
QString FillTitle(const QString& Ovv);
// "url", else the "u" of the first "URLs" entry.
QString FillURL(const QString& Ovv);
// Each true for JSON true or the string "true".
bool FillAutosubmit(const QString& Opt);
bool FillNavigate(const QString& Opt);
bool FillNewTab(const QString& Opt);

// The saved form of the fill data: the member of its "htmlForm" object, else of the top level.
class TLmHTML
{
  public:
    explicit TLmHTML(const ISecureStringA& Dec);
    QString GetID() const { return Member("htmlID"); }
    QString GetName() const { return Member("htmlName"); }
    QString GetMethod() const { return Member("htmlMethod"); }
    QString GetAction() const { return Member("htmlAction"); }

  private:
    QString Member(const char* name) const;

    std::unique_ptr<TJSONObject> FDecrypted;
};

} // namespace lm
