// The agents' timers are made on first use: most connections never need them.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace lm {

template <class TTimer, class TTick>
TTimer& LazyTimer(std::unique_ptr<TTimer>& timer, QObject* owner, int intervalMs, TTick tick,
                  bool singleShot = false)
{
    if (!timer) {
        timer = std::make_unique<TTimer>();
        timer->setInterval(intervalMs);
        timer->setSingleShot(singleShot);
        QObject::connect(timer.get(), &QTimer::timeout, owner, std::move(tick));
    }
    return *timer;
}

} // namespace lm
