// A vault standing on a given folder, for tests of the formats that need one without opening it.
#pragma once

#include "vault/uKeychain.h"

namespace lm::test {

class TTestKeychain : public TKeychain
{
  public:
    explicit TTestKeychain(const QString& path) { m_path = path; }
};

} // namespace lm::test
