/*
 * Implements a monotonic millisecond clock and the erasing of byte buffers.
 */
#include "agent/server/uWebSocketTypes.h"

#include "foundation/uSecureString.h"

#include <chrono>

namespace lm {

TWsClock SteadyWsClock()
{
    return [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

void WipeWsBytes(QByteArray& bytes)
{
    // On a shared buffer data() would detach first, zeroing a fresh copy and leaving the original
    // bytes.
    if (!bytes.isEmpty() && bytes.isDetached())
        SecureZero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace lm
