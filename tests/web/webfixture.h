// The whole robot logged on to the loopback Battle.net server on 127.0.0.1
// (the shared loopback robot), with its web console on a free port, and a
// small HTTP client. Time for the robot and the sign-in waits is a manual
// clock.
#pragma once

#include "consolefeed.h"
#include "loopbackrobot.h"
#include "webconsole.h"
#include "webstart.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace talvoro::testing {

struct Answer {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const QByteArray& name) const {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
};

// One browser's worth of state: its own cookie jar and CSRF token.
class Client {
public:
    explicit Client(quint16 port) : port_(port), net_(std::make_unique<QNetworkAccessManager>()) {}

    Answer request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                   QList<QPair<QByteArray, QByteArray>> headers = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)));
        if (method == "POST") req.setRawHeader("Content-Type", "application/json");
        for (const auto& [k, v] : headers) req.setRawHeader(k, v);
        QNetworkReply* reply = net_->sendCustomRequest(req, method, body);
        waitFor([reply] { return reply->isFinished(); });
        Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                 reply->rawHeaderPairs()};
        reply->deleteLater();
        return a;
    }
    Answer get(const QString& path) { return request("GET", path); }
    // A change, with this client's CSRF token.
    Answer get(const QString& path, const QUrlQuery& query) {
        return request("GET", path + QLatin1Char('?') + query.toString(QUrl::FullyEncoded));
    }
    Answer post(const QString& path, const QJsonObject& body = {}) {
        return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"X-CSRF-Token", csrf}});
    }
    Answer signIn(const QByteArray& token) {
        Answer a = request("POST", "/api/signin", QJsonDocument(QJsonObject{{"token", QString::fromLatin1(token)}}).toJson());
        if (a.status == 200) csrf = a.json().value("csrf").toString().toLatin1();
        return a;
    }
    QByteArray cookie() const {
        const auto cookies = net_->cookieJar()->cookiesForUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)));
        return cookies.isEmpty() ? QByteArray() : cookies.first().toRawForm(QNetworkCookie::NameAndValueOnly);
    }

    QByteArray csrf;

private:
    quint16 port_;
    std::unique_ptr<QNetworkAccessManager> net_;
};

struct WebFixture : ::testing::Test {
    // `moreSections`: further Config.ini sections, e.g. "[Keeper]\r\nEnabled=True\r\n".
    explicit WebFixture(QByteArray moreSections = {}) : more(std::move(moreSections)) {}
    ~WebFixture() override {
        web.reset();
        robot.reset();
    }

    // Starts the console with these options (the settings from Config.ini).
    void startWeb(web::WebConsole::Options options = {}) {
        options.settings = web::readWebSettings(home->path());
        options.tokenFile = home->path() + "/WebToken";
        web = std::make_unique<web::WebConsole>(*robot, feed, robot->console(), clock, options);
        ASSERT_TRUE(web->start()) << dump();
        token = fileBytes(options.tokenFile).trimmed();
    }
    void logOn() {
        loopback.logOn();
        // The channel's users arrive right after.
        waitFor([&] { return robot->users().size() >= 2; });
    }
    Client signedIn() {
        Client c(web->port());
        EXPECT_EQ(c.signIn(token).status, 200);
        return c;
    }
    std::string dump() const { return surface.all.toStdString(); }

    RobotSetup setup() {
        RobotSetup s;
        s.reconnect = false;
        s.sections = "[Web]\r\nListen=127.0.0.1:0\r\n" + more;
        s.moreBotTypes = {"other"};
        s.beforeStart = [this](Robot& r) {
            // The console's lines from the banner on, as the programs have them.
            r.addObserver(&live);
            // Every command the send box path runs, as the robot gets it.
            RobotActions& actions = r.actions();
            actions.runCommand = [this, next = actions.runCommand](const QString& command) {
                commands << command;
                next(command);
            };
        };
        return s;
    }

    QByteArray more;
    ManualClock clock;
    QStringList commands;
    web::LiveFeed live;
    web::ConsoleFeed& feed = live.feed();
    LoggedOnRobot loopback{"", &clock, setup()};
    LoopbackServer& server = loopback.server;
    std::unique_ptr<HomeDir>& home = loopback.home;
    TextSurface& surface = loopback.surface;
    std::unique_ptr<Robot>& robot = loopback.robot;
    std::unique_ptr<web::WebConsole> web;
    QByteArray token;
};

} // namespace talvoro::testing
