// What the web console needs of the robot, and nothing more: a status
// snapshot, the operator's actions and the send box. RobotBridge fills it
// from the real robot; the console itself never sees Robot.
#pragma once

#include "channelroster.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace talvoro::web {

struct RobotStatus {
    bool loggedOn = false;
    QString server;
    QString account;
    QString client;
    QString channel;
    QList<ChannelUser> users;
    int queueLength = 0;
    int quotaLoad = 0;        // the server's sum for the lines sent lately
    int quotaRefuseAt = 0;    // ... at which it refuses a line
    int quotaDisconnectAt = 0;
    bool reconnectArmed = false;
    bool reconnectWaiting = false;
    bool reconnectOn = false; // [Stored] Reconnect
    int reconnectNextMs = -1; // until the next attempt while waiting
    qint64 uptimeSeconds = 0;
    int linesSaidToday = 0;
    QString personality;
    QStringList personalities;
};

class RobotPort {
public:
    virtual ~RobotPort() = default;
    virtual RobotStatus status() = 0;
    virtual bool loggedOn() = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    // Reads Config.ini again and restarts the engine; false when it failed.
    virtual bool reload() = 0;
    virtual void clearQueue() = 0;
    // A line exactly as the send box takes it ("//" lines are commands).
    virtual void submitLine(const QString& text) = 0;
};

} // namespace talvoro::web
