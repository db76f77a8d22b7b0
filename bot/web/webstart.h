// How a program puts the web console beside its robot, in two steps: the
// console feed goes between the robot and the front end's surface before
// the robot is built, and the console starts once the robot has. Nothing
// happens unless [Web] Listen= is set. Destroy it after the robot's last
// action but before the front end's surface (declare it before the robot).
#pragma once

#include "consolefeed.h"
#include "websettings.h"

#include <functional>
#include <memory>
#include <optional>

namespace talvoro {
class ConsoleSurface;
class Robot;
namespace store {
class KeeperStore;
}
} // namespace talvoro

namespace talvoro::web {

class RobotBridge;
class WebConsole;

class WebStart {
public:
    explicit WebStart(const QString& home);
    ~WebStart();

    // The surface the robot should write to.
    ConsoleSurface& surface(ConsoleSurface& frontEnd);
    // Starts the console for this robot (when it is switched on).
    void start(Robot& robot, std::function<store::KeeperStore*()> keeperStore = {});
    WebConsole* console() { return console_.get(); }

private:
    QString home_;
    WebSettings settings_;
    std::optional<ConsoleFeed> feed_;
    std::unique_ptr<RobotBridge> bridge_;
    std::unique_ptr<WebConsole> console_;
};

} // namespace talvoro::web
