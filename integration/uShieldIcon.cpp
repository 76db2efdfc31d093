/*
 * Answers each request with a default-constructed QIcon, which holds no picture.
 */
#include "integration/uShieldIcon.h"

namespace lm {

QIcon GetShieldIcon()
{
    return {};
}

} // namespace lm
