#include "webstart.h"

#include "webconsole.h"

namespace talvoro::web {

WebStart::WebStart(const QString& home) : home_(home), settings_(readWebSettings(home)) {}

WebStart::~WebStart() {
    console_.reset();
    if (robot_ && feed_) robot_->removeObserver(&*feed_);
}

void WebStart::start(RobotPort& robot, Console& console, TickSource& ticks) {
    if (settings_.listen.isEmpty()) return;
    robot_ = &robot;
    feed_.emplace();
    robot.addObserver(&*feed_);
    WebConsole::Options options;
    options.settings = settings_;
    options.tokenFile = home_ + QStringLiteral("/WebToken");
    options.keeperStore = [&robot] { return robot.keeperStore(); };
    console_ = std::make_unique<WebConsole>(robot, feed_->feed(), console, ticks, options);
    if (!console_->start()) console_.reset(); // it said why
}

} // namespace talvoro::web
