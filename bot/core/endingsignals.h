// SIGINT and SIGTERM turned into a call on the event loop, so a signal ends
// the program through its ordinary exit path (engine released, status 0).
// The handler only writes to a pipe; the callback runs on the event loop.
// One instance per process; it restores the default handlers when destroyed.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace talvoro {

class EndingSignals : public QObject {
public:
    explicit EndingSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~EndingSignals() override;

    // False when the signals could not be watched (no pipe).
    bool watching() const { return notifier_ != nullptr; }

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace talvoro
