// The whole robot logged on to the loopback Battle.net server on 127.0.0.1,
// with its web console on a free port, and a small HTTP client. Time for
// the robot and the sign-in waits is a manual clock.
#pragma once

#include "consolefeed.h"
#include "conversation.h"
#include "fakes.h"
#include "loopbackserver.h"
#include "manualclock.h"
#include "robot.h"
#include "robotbridge.h"
#include "shelltestutil.h"
#include "webconsole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <gtest/gtest.h>

namespace talvoro::testing {

inline bool waitFor(const std::function<bool()>& pred, int ms = 5000) {
    QTimer tick;
    tick.start(5);
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

class QuietEngine : public talk::EngineObject {
public:
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray&, QByteArray*) override { return Done; }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }
};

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

inline QByteArray robotConfig(uint16_t port) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Op Talvoro\r\n[Stored]\r\nLogging=False\r\nTray=True\r\nReconnect=False\r\n"
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nSTARVerbyte=D3\r\n[Web]\r\nListen=127.0.0.1:0\r\n";
}

struct WebFixture : ::testing::Test {
    WebFixture() {
        EXPECT_TRUE(server.listen());
        server.addLegacyAccount("Talvoro", "Secret1");
        home = std::make_unique<HomeDir>(robotConfig(server.port()));
        QDir(home->path()).mkpath("BotType/quiet");
        QDir(home->path()).mkpath("BotType/other");
        robot = std::make_unique<Robot>(
            feed, view,
            Robot::Options{home->path(), keys.path(), {},
                           [](QString*) { return std::make_unique<QuietEngine>(); }, {}, &clock, &clock,
                           [] { return 0.0; }});
        // Every command the send box path runs, as the robot gets it.
        RobotActions& actions = robot->actions();
        actions.runCommand = [this, next = actions.runCommand](const QString& command) {
            commands << command;
            next(command);
        };
        robot->start();
        bridge = std::make_unique<web::RobotBridge>(*robot);
    }
    ~WebFixture() override {
        web.reset();
        robot.reset();
    }

    // Starts the console with these options (the settings from Config.ini).
    void startWeb(web::WebConsole::Options options = {}) {
        options.settings = web::readWebSettings(home->path());
        options.tokenFile = home->path() + "/WebToken";
        web = std::make_unique<web::WebConsole>(*bridge, feed, robot->console(), clock, options);
        ASSERT_TRUE(web->start()) << dump();
        token = fileBytes(options.tokenFile).trimmed();
    }
    void logOn() {
        robot->actions().openConnection(0);
        ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server.clientInChat(); })) << dump();
        // The channel's users arrive right after.
        waitFor([&] { return bridge->status().users.size() >= 2; });
    }
    Client signedIn() {
        Client c(web->port());
        EXPECT_EQ(c.signIn(token).status, 200);
        return c;
    }
    std::string dump() const { return surface.all.toStdString(); }

    ManualClock clock;
    LoopbackServer server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    web::ConsoleFeed feed{surface};
    RecordingView view;
    std::unique_ptr<Robot> robot;
    std::unique_ptr<web::RobotBridge> bridge;
    std::unique_ptr<web::WebConsole> web;
    QStringList commands;
    QByteArray token;
};

} // namespace talvoro::testing
