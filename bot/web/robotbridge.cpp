#include "robotbridge.h"

#include "bnetclient.h"
#include "codepage.h"
#include "conversation.h"
#include "reconnectpolicy.h"
#include "robot.h"
#include "sendbox.h"

#include <QDir>

namespace talvoro::web {

RobotBridge::RobotBridge(Robot& robot) : robot_(robot) {
    startTick_ = robot.context().ticks.tickCount();
    // Watch the chat events and closes beside whatever the robot does with them.
    BnetHooks& hooks = robot.bnet().hooks;
    hooks.onChatEvent = [roster = roster_, next = hooks.onChatEvent](const QByteArray& packet, uint16_t index) {
        if (next) next(packet, index);
        if (index == 0) roster->onChatEvent(packet);
    };
    hooks.onConnectionClosed = [roster = roster_, next = hooks.onConnectionClosed](uint16_t index) {
        if (next) next(index);
        if (index == 0) roster->onConnectionClosed();
    };
    day_ = QDate::currentDate();
    sentAtDayStart_ = robot.conversation().queue.sentCount();
    dayTimer_ = robot.context().timers.createTimer();
    dayTimer_->setCallback([this] { countToday(); });
    dayTimer_->setInterval(60 * 1000);
    dayTimer_->start();
}

RobotBridge::~RobotBridge() = default;

void RobotBridge::countToday() {
    const QDate today = QDate::currentDate();
    if (today == day_) return;
    day_ = today;
    sentAtDayStart_ = robot_.conversation().queue.sentCount();
}

RobotStatus RobotBridge::status() {
    countToday();
    RobotStatus s;
    const ConnectionRecord& record = robot_.connections()[0];
    s.loggedOn = record.LoggedOn;
    s.server = decodeWire(record.Server);
    s.account = decodeWire(record.UniqueName.isEmpty() ? record.Username : record.UniqueName);
    s.client = QString::fromLatin1(record.Client);
    s.channel = roster_->channel().isEmpty() ? decodeWire(record.Channel) : roster_->channel();
    if (s.loggedOn) s.users = roster_->users();

    talk::OutgoingQueue& queue = robot_.conversation().queue;
    s.queueLength = int(queue.lines().size());
    const talk::QuotaRules rules = talk::QuotaRules::fromSettings(robot_.profile());
    const uint32_t now = robot_.context().ticks.tickCount();
    s.quotaLoad = queue.quota().load(rules, now);
    s.quotaRefuseAt = rules.refuseAt;
    s.quotaDisconnectAt = rules.disconnectAt;

    s.reconnectArmed = robot_.reconnect().armed();
    s.reconnectWaiting = robot_.reconnect().waiting();
    s.reconnectOn = robot_.settings().reconnect;
    s.reconnectNextMs = robot_.reconnect().nextTryInMs();
    s.uptimeSeconds = qint64(ticksSince(now, startTick_) / 1000);
    s.linesSaidToday = queue.sentCount() - sentAtDayStart_;

    s.personality = robot_.settings().botType;
    const QDir types(robot_.context().homeDir + QStringLiteral("/BotType"));
    s.personalities = types.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return s;
}

bool RobotBridge::loggedOn() { return robot_.actions().isLoggedOn && robot_.actions().isLoggedOn(); }
void RobotBridge::connect() { robot_.actions().openConnection(0); }
void RobotBridge::disconnect() { robot_.actions().closeConnection(0); }
bool RobotBridge::reload() { return robot_.loadConfig(); }
void RobotBridge::clearQueue() { robot_.conversation().queue.ClearQueue(); }

void RobotBridge::submitLine(const QString& text) {
    submitTypedLine(text.left(kSendBoxMaxLength), robot_.profile(), robot_.actions());
}

} // namespace talvoro::web
