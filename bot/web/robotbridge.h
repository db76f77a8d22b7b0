// The RobotPort of a running Robot: reads its state for the status page and
// passes the console's actions on through RobotActions and the send box
// rule. Also keeps the channel roster, fed from the robot's chat events.
#pragma once

#include "channelroster.h"
#include "robotport.h"

#include <QDate>
#include <memory>

namespace talvoro {
class Robot;
class Timer;
}

namespace talvoro::web {

class RobotBridge : public RobotPort {
public:
    explicit RobotBridge(Robot& robot);
    ~RobotBridge() override;

    RobotStatus status() override;
    bool loggedOn() override;
    void connect() override;
    void disconnect() override;
    bool reload() override;
    void clearQueue() override;
    void submitLine(const QString& text) override;

private:
    void countToday();

    Robot& robot_;
    // Shared with the hooks it adds to the robot's client, which may outlive the bridge.
    std::shared_ptr<ChannelRoster> roster_ = std::make_shared<ChannelRoster>();
    uint32_t startTick_ = 0;
    std::unique_ptr<Timer> dayTimer_;
    QDate day_;
    int sentAtDayStart_ = 0;
};

} // namespace talvoro::web
