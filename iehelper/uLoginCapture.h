// Login capture: a posted form or the page's most likely login form turned into the agent's
// save record (the field list, the fields' kinds and the form's description).
#pragma once

#include "foundation/uFormFields.h"
#include "iehelper/uDOM.h"

#include <QByteArray>
#include <QString>

namespace lm {

// Post data above this is not captured.
inline constexpr qsizetype kMaxCapturedPostBytes = 1024 * 1024;

// Request codes of a captured login.
inline constexpr int kRequestSaveLogin = 5;
inline constexpr int kRequestChangePassword = 12;

// One URL-encoded name or value: "+" is a blank, percent escapes are UTF-8 bytes, "%u" and
// four hexadecimal digits one character; invalid UTF-8 reads as U+FFFD.
QString DecodeFormText(QByteArrayView encoded);

struct TLmCapturedLogin
{
    TLmFormFields Fields;
    // FormInfoToText of the form, empty without one.
    QString FormText;
    // kRequestSaveLogin or kRequestChangePassword.
    int Request = kRequestSaveLogin;
};

// The posted login; no fields when the post holds no real password or is too long to capture.
TLmCapturedLogin CollectPostedLogin(IWebBrowser2* WB, TLmDOM& DOM, QByteArrayView PostData);
// Old password once and the new one twice, or a new one typed twice.
bool IsChangePasswordForm(const TLmFormFields& list);
// The filled inputs of the page's most likely login form; no fields when there are none.
TLmCapturedLogin CollectPageLogin(IWebBrowser2* WB, TLmDOM& DOM);
int FormScore(IWebBrowser2* WB, TLmDOM& DOM, const TLmFormInfo& formInfo);

// The list's lines, each followed by CR LF.
QString FieldsText(const TLmFormFields& list);
// The decimal kind of each line, joined by CR LF.
QString KindsText(const TLmFormFields& list);
// "ID=", "NAME=", "METHOD=", "ACTION=" lines of the non-empty values, joined by CR LF.
QString FormInfoToText(const TLmFormInfo& info);

} // namespace lm
