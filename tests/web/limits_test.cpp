// What a broken or hostile client can do to the console: oversized heads,
// bodies and frames, too many header lines or connections, a request that
// never ends. Each is cut off, and the console keeps serving.
#include "webfixture.h"

#include <QTcpSocket>
#include <QWebSocket>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Sends raw bytes and collects whatever comes back until the server closes.
struct RawClient {
    explicit RawClient(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Connected, or already closed again by a full server.
        waitFor([this] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
    bool closedWithin(int ms) {
        return waitFor([this] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, ms);
    }
    QTcpSocket socket;
    QByteArray received;
};

} // namespace

struct Limits : WebFixture {
    void startSmall() {
        web::WebConsole::Options options;
        options.limits.connections = 6;
        options.limits.firstLineMs = 300;
        options.limits.requestMs = 300;
        options.limits.idleMs = 600;
        options.mostWebSockets = 2;
        startWeb(options);
    }
    bool stillServes() { return Client(web->port()).get("/").status == 200; }
};

TEST_F(Limits, OversizedRequestsAreRefusedBeforeTheyAreRead) {
    startSmall();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* status;
    };
    const QByteArray manyHeaders = [] {
        QByteArray h = "GET / HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 60; ++i) h += "X-" + QByteArray::number(i) + ": y\r\n";
        return h + "\r\n";
    }();
    const Case cases[] = {
        {"head too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(9000, 'a') + "\r\n\r\n", "431"},
        {"head never ends", "GET / HTTP/1.1\r\n" + QByteArray(20000, 'b'), "431"},
        {"too many header lines", manyHeaders, "431"},
        {"body too large", "POST /api/signin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000000\r\n\r\n{\"token\":\"", "413"},
        {"chunked body", "POST /api/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "411"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(web->port());
        client.socket.write(c.bytes);
        ASSERT_TRUE(client.closedWithin(3000));
        EXPECT_TRUE(client.received.startsWith(QByteArray("HTTP/1.1 ") + c.status)) << client.received.left(80).constData();
    }
    EXPECT_TRUE(stillServes());
}

TEST_F(Limits, AHeadSplitIntoPiecesIsStillOneRequest) {
    startSmall();
    RawClient client(web->port());
    const QByteArray request = "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (const QByteArray& piece : {request.left(5), request.mid(5, 20), request.mid(25, 32), request.mid(57)}) {
        client.socket.write(piece);
        client.socket.flush();
        waitFor([] { return false; }, 20);
    }
    ASSERT_TRUE(client.closedWithin(3000));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200")) << client.received.left(80).constData();
}

TEST_F(Limits, SlowAndIdleClientsAreCutOffAndConnectionsAreBounded) {
    startSmall();
    RawClient slow(web->port());
    slow.socket.write("GET / HTTP/1.1\r\nHost: x\r\n"); // and never the rest
    RawClient idle(web->port());
    RawClient halfLine(web->port());
    halfLine.socket.write("GET / HT"); // a request line that never ends
    EXPECT_TRUE(slow.closedWithin(3000));
    EXPECT_TRUE(idle.closedWithin(3000));
    EXPECT_TRUE(halfLine.closedWithin(3000));

    // A full table makes room by closing its oldest connection; the newcomer
    // is served and the table never grows.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawClient>(web->port()));
    RawClient newcomer(web->port());
    EXPECT_TRUE(held.front()->closedWithin(2000));
    EXPECT_EQ(held[1]->socket.state(), QAbstractSocket::ConnectedState);
    newcomer.socket.write("GET /app.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(newcomer.closedWithin(3000));
    EXPECT_TRUE(newcomer.received.startsWith("HTTP/1.1 200")) << newcomer.received.left(80).constData();
    held.clear();
    ASSERT_TRUE(waitFor([&] { return stillServes(); }, 3000));
}

// Signed-in connections are never pushed out; once every place is held by
// one, a newcomer is refused and the table stays bounded.
TEST_F(Limits, SignedInConnectionsKeepTheirPlaces) {
    web::WebConsole::Options options;
    options.limits.connections = 6;
    startWeb(options);
    const QByteArray cookie = signedIn().cookie();
    std::vector<std::unique_ptr<RawClient>> operators;
    for (int i = 0; i < 6; ++i) {
        operators.push_back(std::make_unique<RawClient>(web->port()));
        RawClient& c = *operators.back();
        c.socket.write("GET /api/status HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n");
        ASSERT_TRUE(waitFor([&] {
            c.received += c.socket.readAll();
            return c.received.contains("\r\n\r\n");
        })) << i;
        EXPECT_TRUE(c.received.startsWith("HTTP/1.1 200")) << c.received.left(80).constData();
    }
    RawClient oneTooMany(web->port());
    EXPECT_TRUE(oneTooMany.closedWithin(2000));
    EXPECT_TRUE(oneTooMany.received.isEmpty());
    for (auto& c : operators) EXPECT_EQ(c->socket.state(), QAbstractSocket::ConnectedState);
}

// Anyone who can reach the port may open connections and send nothing; the
// operator is still served, signed in or signing in.
TEST_F(Limits, TwoHundredIdleConnectionsDoNotLockTheOperatorOut) {
    startWeb(); // the shipped limits
    Client op = signedIn();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(web->port()));
    waitFor([] { return false; }, 50);
    EXPECT_EQ(op.get("/api/status").status, 200);
    Client newcomer(web->port());
    EXPECT_EQ(newcomer.signIn(token).status, 200);
    EXPECT_EQ(newcomer.get("/api/status").status, 200);
}

TEST_F(Limits, WebSocketsNeedASessionTheOriginAndSmallFrames) {
    startSmall();
    Client c = signedIn();
    auto open = [&](const QByteArray& cookie, const QByteArray& origin) {
        auto ws = std::make_unique<QWebSocket>(QString::fromLatin1(origin));
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
        if (!cookie.isEmpty()) req.setRawHeader("Cookie", cookie);
        ws->open(req);
        return ws;
    };
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(web->port());
    auto closes = [](QWebSocket& ws) {
        return waitFor([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 3000);
    };

    auto anonymous = open({}, origin);
    EXPECT_TRUE(closes(*anonymous));
    auto foreign = open(c.cookie(), "http://evil.example");
    EXPECT_TRUE(closes(*foreign));

    QStringList got;
    auto watcher = open(c.cookie(), origin);
    QObject::connect(watcher.get(), &QWebSocket::textMessageReceived, [&](const QString& m) { got << m; });
    ASSERT_TRUE(waitFor([&] { return !got.isEmpty(); })) << "no history";
    EXPECT_TRUE(got.first().contains("\"type\":\"history\""));

    // Only so many watchers at once.
    auto second = open(c.cookie(), origin);
    ASSERT_TRUE(waitFor([&] { return web->watchers() == 2; }));
    auto third = open(c.cookie(), origin);
    EXPECT_TRUE(closes(*third));

    // A frame past the limit ends that watcher, nobody else.
    watcher->sendTextMessage(QString(10000, 'x'));
    EXPECT_TRUE(closes(*watcher));
    EXPECT_EQ(second->state(), QAbstractSocket::ConnectedState);
    // Signing out closes the session's watchers.
    ASSERT_EQ(c.post("/api/signout").status, 200);
    EXPECT_TRUE(closes(*second));
    EXPECT_TRUE(stillServes());
}
