/*
 * Constructs the exceptions, each handing its text to the common base.
 */
#include "foundation/uExceptions.h"

#include "foundation/uTranslate.h"

namespace lm {

// m_message is declared before m_utf8, so the conversion reads the stored text and not the
// moved-from parameter.
ELockmere::ELockmere(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

ELmNotImpl::ELmNotImpl() : ELockmere(Translate("Not implemented")) {}

ELmJavaScript::ELmJavaScript(QString message, int line) : ELockmere(std::move(message)), m_line(line) {}

ELmErrorReport::ELmErrorReport(QString message, int code) : ELockmere(std::move(message)), m_code(code) {}

} // namespace lm
