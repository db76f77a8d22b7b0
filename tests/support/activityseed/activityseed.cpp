// talvoro-activity-seed --home DIR [--channel NAME] [--robot NAME]
//
// A day of generated traffic in the store the home's Config.ini names: the
// 24 hours ending with the current one (lines, joins, leaves, users, the
// day's busiest chatters, the keeper's kicks and bans), the same numbers on
// every run. Prints one JSON line with what it wrote, in the shape of
// /api/activity, so a browser test can check the Activity page against it.
// Counters add to what the store holds: run it on a fresh home.
#include "keeperstore.h"
#include "profile.h"
#include "storefactory.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <cmath>
#include <cstdio>

using namespace talvoro;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"home", "the robot's home (Config.ini, Keeper.db)", "DIR"});
    options.addOption({"channel", "the channel (default: [Talvoro] Home)", "NAME"});
    options.addOption({"robot", "the robot's account (default: [Talvoro] Username)", "NAME"});
    options.addHelpOption();
    options.process(app);
    const QString home = options.value("home");
    if (home.isEmpty()) {
        std::fprintf(stderr, "talvoro-activity-seed: --home DIR is needed\n");
        return 2;
    }
    Profile config(home + "/Config.ini");
    const QString robot = options.isSet("robot") ? options.value("robot") : config.readSetting("Talvoro", "Username");
    const QString channel = (options.isSet("channel") ? options.value("channel") : config.readSetting("Talvoro", "Home"))
                                .trimmed();
    store::StoreConfig where{home, config.readSetting("Keeper", "Database").trimmed(),
                             config.readSetting("Keeper", "PasswordFile").trimmed(), false, robot};
    store::OpenedStore opened = store::createKeeperStore(where, nullptr);
    if (!opened.store) {
        std::fprintf(stderr, "talvoro-activity-seed: %s\n", qPrintable(opened.error));
        return 1;
    }
    if (const store::StoreResult r = opened.store->open(); !r) {
        std::fprintf(stderr, "talvoro-activity-seed: %s\n", qPrintable(r.error));
        return 1;
    }
    store::KeeperStore& s = *opened.store;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime thisHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    const QDate today = QDateTime::currentDateTime().date();
    const QString key = channel.toLower();
    QList<store::ActivityHour> hours;
    QJsonArray hoursOut;
    QMap<QString, int> kinds;
    for (int i = 0; i < 24; ++i) {
        // A day's shape: quiet at night, busy in the evening.
        const double wave = 0.5 + 0.5 * std::sin((i - 6) * 3.14159265 / 12.0);
        store::ActivityHour h{robot, key, thisHour.addSecs(-3600 * (23 - i))};
        h.lines = 10 + int(190 * wave) + (i * 7) % 13;
        h.joins = 2 + int(20 * wave) + i % 3;
        h.leaves = h.joins - (i % 4 == 0 ? 1 : 0);
        h.usersPeak = 8 + int(30 * wave);
        h.minutes = 60;
        h.userMinutes = qint64(h.usersPeak) * 45;
        hours << h;
        const double average = std::round(10.0 * double(h.userMinutes) / double(h.minutes)) / 10.0;
        hoursOut.append(QJsonObject{{"at", h.hour.toString(Qt::ISODate)}, {"lines", h.lines}, {"joins", h.joins},
                                    {"leaves", h.leaves}, {"usersPeak", h.usersPeak}, {"usersAverage", average}});
        // The keeper at work in the busier hours.
        for (int k = 0; k < int(4 * wave); ++k) {
            store::AuditRecord a;
            a.at = h.hour.addSecs(600 + 60 * k);
            a.robot = robot;
            a.actor = k % 2 ? QStringLiteral("flood") : QStringLiteral("operator");
            a.action = k % 3 == 2 ? QStringLiteral("ban") : QStringLiteral("kick");
            a.target = QStringLiteral("raider%1").arg(i * 10 + k);
            a.result = QStringLiteral("done: generated");
            a.channel = channel;
            if (const store::StoreResult r = s.appendAudit(a); !r) {
                std::fprintf(stderr, "talvoro-activity-seed: %s\n", qPrintable(r.error));
                return 1;
            }
            ++kinds[a.action];
        }
    }
    const QStringList names = {"alice", "bob", "carol", "dave", "erin", "frank", "<b>grace</b>", "heidi"};
    QList<store::ChatterDay> chatters;
    QJsonArray chattersOut;
    for (int i = 0; i < names.size(); ++i) {
        chatters << store::ChatterDay{robot, key, today, names[i], 400 - 45 * i};
        chattersOut.append(QJsonObject{{"name", names[i]}, {"lines", 400 - 45 * i}});
    }
    if (const store::StoreResult r = s.addActivity(hours, chatters); !r) {
        std::fprintf(stderr, "talvoro-activity-seed: %s\n", qPrintable(r.error));
        return 1;
    }
    QJsonObject kindsOut;
    for (auto it = kinds.begin(); it != kinds.end(); ++it) kindsOut.insert(it.key(), it.value());
    const QJsonObject out{{"channel", key},
                          {"robot", robot},
                          {"hours", hoursOut},
                          {"chatters", QJsonObject{{"today", chattersOut}}},
                          {"actions", QJsonObject{{"last24h", kindsOut}}}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    s.close();
    return 0;
}
