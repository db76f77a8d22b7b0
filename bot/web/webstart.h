// How a program puts the web console beside its robot: once the robot is
// built, start() subscribes the console feed to the robot's port (before the
// robot's start, so the banner reaches it too) and starts the console.
// Nothing happens unless [Web] Listen= is set. Destroy it before the robot
// (declare it after).
#pragma once

#include "consolefeed.h"
#include "consolesurface.h"
#include "robotport.h"
#include "websettings.h"

#include <memory>
#include <optional>

namespace talvoro {
class Console;
class TickSource;
} // namespace talvoro

namespace talvoro::web {

class WebConsole;

// The robot's console lines, cut into the feed that keeps the last ones for
// the web console. An observer of the robot's port: subscribe it before the
// robot's start to have the banner too.
class LiveFeed : public RobotObserver {
public:
    LiveFeed() : feed_(nowhere_) {}
    ConsoleFeed& feed() { return feed_; }
    void consoleText(const QString& text, Rgb color) override { feed_.insertAtEnd(text, color); }

private:
    // The feed only cuts lines; the front end's own surface shows them.
    class NoSurface : public ConsoleSurface {
    public:
        void insertAtEnd(const QString&, Rgb) override {}
        int length() const override { return 0; }
        void removeFirst(int) override {}
        void clear() override {}
    };
    NoSurface nowhere_;
    ConsoleFeed feed_;
};

class WebStart {
public:
    explicit WebStart(const QString& home);
    ~WebStart();

    // Starts the console for this robot (when it is switched on). `console`
    // and `ticks` are the robot's own.
    void start(RobotPort& robot, Console& console, TickSource& ticks);
    WebConsole* console() { return console_.get(); }

private:
    QString home_;
    WebSettings settings_;
    RobotPort* robot_ = nullptr;
    std::optional<LiveFeed> feed_;
    std::unique_ptr<WebConsole> console_;
};

} // namespace talvoro::web
