#include "qtclock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace talvoro {

namespace {

class QtTimer : public Timer {
public:
    QtTimer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (callback_) {
                auto cb = callback_; // the callback may replace itself
                cb();
            }
        });
    }
    void setInterval(int ms) override { timer_.setInterval(std::max(0, ms)); }
    int interval() const override { return timer_.interval(); }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    void setCallback(std::function<void()> callback) override { callback_ = std::move(callback); }

private:
    QTimer timer_;
    std::function<void()> callback_;
};

} // namespace

uint32_t QtTickSource::tickCount() {
    // Milliseconds since the monotonic clock's origin, cut to 32 bits.
    QElapsedTimer now;
    now.start();
    return uint32_t(quint64(now.msecsSinceReference()));
}

std::unique_ptr<Timer> QtTimerFactory::createTimer() { return std::make_unique<QtTimer>(); }

} // namespace talvoro
