#include "agent/server/uWebSocketTypes.h"

#include <chrono>

namespace lm {

TWsClock SteadyWsClock()
{
    return [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

} // namespace lm
