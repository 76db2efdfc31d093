// The fill engine: writes a login's saved fields into the page's inputs with the events pages
// expect, and decides whether the form is submitted or Enter is to be pressed.
#pragma once

#include "foundation/uSecureString.h"
#include "iehelper/uDOM.h"

#include <QString>

namespace lm {

struct TLmFillResult
{
    bool Success = false;
    bool Filled = false;
    // The agent is to press Enter in the focused field.
    bool PressEnter = false;
    QString Error;
};

// Ovv: the item overview; Dec: the item's fill data; Opt: the fill options (all JSON texts).
TLmFillResult FillPage(IWebBrowser2* WB, TLmDOM& DOM, const QString& Ovv, const ISecureStringA& Dec,
                       const QString& Opt);

// Submits the element's form, setting the submitting flag first; false when it has none.
bool SubmitFormOf(TLmDOM& DOM, IHTMLElement* element);

} // namespace lm
