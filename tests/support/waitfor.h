// Runs the Qt event loop until a condition holds or the time is up: how the
// tests over real sockets wait for the other side.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace talvoro::testing {

inline bool waitFor(const std::function<bool()>& pred, int ms = 5000) {
    QTimer tick;
    tick.start(5);
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace talvoro::testing
