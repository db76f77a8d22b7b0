#include "webstart.h"

#include "robot.h"
#include "robotbridge.h"
#include "webconsole.h"

namespace talvoro::web {

WebStart::WebStart(const QString& home) : home_(home), settings_(readWebSettings(home)) {}

WebStart::~WebStart() {
    console_.reset();
    bridge_.reset();
}

ConsoleSurface& WebStart::surface(ConsoleSurface& frontEnd) {
    if (settings_.listen.isEmpty()) return frontEnd;
    return feed_.emplace(frontEnd);
}

void WebStart::start(Robot& robot, std::function<store::KeeperStore*()> keeperStore) {
    if (!feed_) return;
    bridge_ = std::make_unique<RobotBridge>(robot);
    WebConsole::Options options;
    options.settings = settings_;
    options.tokenFile = home_ + QStringLiteral("/WebToken");
    options.keeperStore = std::move(keeperStore);
    console_ = std::make_unique<WebConsole>(*bridge_, *feed_, robot.console(), robot.context().ticks, options);
    if (!console_->start()) console_.reset(); // it said why
}

} // namespace talvoro::web
