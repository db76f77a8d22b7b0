#include "webconsole.h"

#include "console.h"
#include "keeper.h"
#include "keeperstore.h"
#include "robotport.h"
#include "jsontext.h"
#include "webreply.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocket>

namespace talvoro::web {

namespace {

constexpr const char* kCookie = "talvoro_session";

// Every answer: nothing inline runs, nothing is framed, nothing is sniffed.
const QList<QPair<QByteArray, QByteArray>> kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

QByteArray json(const QJsonObject& object) { return compactJson(object); }

WebConsole::Reply error(int status, const QString& why) { return errorReply(status, why); }

QString colorName(Rgb c) {
    return QStringLiteral("#%1%2%3")
        .arg(c.r & 0xff, 2, 16, QLatin1Char('0'))
        .arg(c.g & 0xff, 2, 16, QLatin1Char('0'))
        .arg(c.b & 0xff, 2, 16, QLatin1Char('0'));
}

QString linkWord(LinkState state) {
    switch (state) {
    case LinkState::Closed: return QStringLiteral("closed");
    case LinkState::Connecting: return QStringLiteral("connecting");
    case LinkState::LoggedOn: return QStringLiteral("loggedOn");
    case LinkState::WaitingToReconnect: return QStringLiteral("waiting");
    }
    return {};
}

} // namespace

// What the console hears from the robot beyond its lines: the channel's
// comings and goings, the link, and the server's answers to the keeper.
class WebConsole::Watch : public RobotObserver {
public:
    explicit Watch(WebConsole& console) : console_(console) {}
    void chatEvent(const ChatEvent& event) override { console_.onRosterEvent(event); }
    void linkChanged(LinkState state) override { console_.onLink(state); }
    void keeperAction(const KeeperActionResult& result) override { console_.onActionResult(result); }

private:
    WebConsole& console_;
};

QJsonObject lineJson(const ConsoleLine& line) {
    QJsonArray segments;
    for (const ColorSegment& s : line.segments) segments.append(QJsonArray{colorName(s.color), s.text});
    return {{QStringLiteral("n"), qint64(line.number)}, {QStringLiteral("s"), segments}};
}

// Qt HttpServer under the console: hands each parsed request to handle().
class HttpFront : public QAbstractHttpServer {
public:
    HttpFront(WebConsole& console, bool secure) : console_(console), secure_(secure) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        QHash<QByteArray, QByteArray> headers;
        for (const auto& [name, value] : request.headers()) headers.insert(name.toLower(), value);
        // A WebSocket upgrade is answered by Qt WebSockets after this; the
        // watcher is checked when it arrives (onNewWebSocket).
        if (headers.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return true;
        QByteArray method;
        switch (request.method()) {
        case QHttpServerRequest::Method::Get: method = "GET"; break;
        case QHttpServerRequest::Method::Post: method = "POST"; break;
        case QHttpServerRequest::Method::Head: method = "HEAD"; break;
        default: method = "OTHER"; break;
        }
        WebConsole::Reply reply = console_.handle(method, request.url().path(), headers, request.body(),
                                                  request.remoteAddress(), QUrlQuery(request.url()));
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
        for (const auto& [name, value] : kSecurityHeaders) responder.writeHeader(name, value);
        for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
        responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder.writeBody(method == "HEAD" ? QByteArray() : reply.body);
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

public:
    bool secure() const { return secure_; }

private:
    WebConsole& console_;
    bool secure_;
};

WebConsole::WebConsole(RobotPort& robot, ConsoleFeed& feed, Console& console, TickSource& ticks,
                       Options options, QObject* parent)
    : QObject(parent), robot_(robot), feed_(feed), console_(console), ticks_(ticks),
      options_(std::move(options)) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &WebConsole::flush);
    listTimer_.setInterval(2000);
    connect(&listTimer_, &QTimer::timeout, this, &WebConsole::checkLists);
}

WebConsole::~WebConsole() {
    if (watch_) robot_.removeObserver(watch_.get());
    feed_.onNewLine = nullptr;
    feed_.watched = nullptr;
    for (QWebSocket* socket : sockets_.keys()) {
        socket->abort();
        delete socket;
    }
}

bool WebConsole::start() {
    const WebSettings& s = options_.settings;
    auto say = [this](const QString& text, int r, int g, int b) { console_.writeFadeLine(QStringLiteral("[WEB] ") + text, r, g, b); };
    if (!s.error.isEmpty()) {
        say(s.error + QStringLiteral("; the web console is off."), 255, 100, 100);
        return false;
    }
    QString why;
    bool created = false;
    const QByteArray token = loadOrCreateToken(options_.tokenFile, &why, &created);
    if (token.isEmpty()) {
        say(QStringLiteral("The web console is off: ") + why, 255, 100, 100);
        return false;
    }
    access_ = std::make_unique<Access>(token, ticks_);
    http_ = std::make_unique<HttpFront>(*this, s.secure);
    tcp_ = new BoundedServer(options_.limits, http_.get());
    // A connection showing a live session is never pushed out by newer ones.
    tcp_->signedIn = [this](const QByteArray& cookies) {
        return access_ && access_->session(sessionCookie({{"cookie", cookies}})).has_value();
    };
    if (!tcp_->listen(s.address, s.port)) {
        say(QStringLiteral("The web console cannot listen on %1: %2").arg(s.listen, tcp_->errorString()), 255, 100, 100);
        http_.reset();
        tcp_ = nullptr;
        return false;
    }
    http_->bind(tcp_);
    connect(http_.get(), &QAbstractHttpServer::newWebSocketConnection, this, &WebConsole::onNewWebSocket);
    feed_.onNewLine = [this] { onNewLine(); };
    feed_.watched = [this] { return !sockets_.isEmpty(); };
    watch_ = std::make_unique<Watch>(*this);
    robot_.addObserver(watch_.get());

    const QString host = s.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + s.address.toString() + QLatin1Char(']')
                             : s.address.toString();
    say(QStringLiteral("Web console on http://%1:%2/ - its access token is in %3%4.")
            .arg(host)
            .arg(port())
            .arg(options_.tokenFile, created ? QStringLiteral(" (new)") : QString()),
        120, 200, 255);
    if (!s.loopback())
        say(QStringLiteral("The web console is exposed on %1: anyone who can reach that address can try "
                           "to sign in. Serve it through TLS.")
                .arg(s.listen),
            255, 180, 80);
    return true;
}

quint16 WebConsole::port() const { return tcp_ ? tcp_->serverPort() : 0; }

QByteArray WebConsole::sessionCookie(const QHash<QByteArray, QByteArray>& headers) {
    for (const QByteArray& part : headers.value("cookie").split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(QByteArray(kCookie) + '=')) return item.mid(qsizetype(qstrlen(kCookie)) + 1);
    }
    return {};
}

WebConsole::Reply WebConsole::handle(const QByteArray& method, const QString& path,
                                     const QHash<QByteArray, QByteArray>& headers, const QByteArray& body,
                                     const QHostAddress& from, const QUrlQuery& query) {
    if (path.startsWith(QLatin1String("/api/"))) return api(method, path, headers, body, from, query);
    if (method != "GET" && method != "HEAD") return error(405, QStringLiteral("method not allowed"));
    return staticFile(path);
}

WebConsole::Reply WebConsole::staticFile(const QString& path) {
    // Every file of the pages, by its own path; nothing outside them.
    static const QRegularExpression shape(QStringLiteral("^/[a-z0-9][a-z0-9._-]*(/[a-z0-9][a-z0-9._-]*)*$"));
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
    };
    const Reply missing{404, "not found\n", "text/plain; charset=utf-8", {}};
    const QString file = path == QLatin1String("/") ? QStringLiteral("/index.html") : path;
    if (!shape.match(file).hasMatch() || file.contains(QLatin1String(".."))) return missing;
    const auto type = types.find(file.section(QLatin1Char('.'), -1));
    if (type == types.end() || !file.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'))) return missing;
    QFile resource(QStringLiteral(":/web") + file);
    if (!resource.open(QIODevice::ReadOnly)) return missing;
    return {200, resource.readAll(), *type, {}};
}

WebConsole::Reply WebConsole::api(const QByteArray& method, const QString& path,
                                  const QHash<QByteArray, QByteArray>& headers, const QByteArray& body,
                                  const QHostAddress& from, const QUrlQuery& query) {
    const bool post = method == "POST";
    if (!post && method != "GET") return error(405, QStringLiteral("method not allowed"));

    QJsonObject input;
    if (post) {
        if (!headers.value("content-type").startsWith("application/json"))
            return error(415, QStringLiteral("send application/json"));
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body.isEmpty() ? QByteArray("{}") : body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return error(400, QStringLiteral("the body is not a JSON object"));
        input = doc.object();
    }

    if (path == QLatin1String("/api/signin")) {
        if (!post) return error(405, QStringLiteral("method not allowed"));
        const Access::SignInResult result = access_->signIn(from, input.value(QStringLiteral("token")).toString().toUtf8());
        if (result.outcome != Access::SignIn::Ok) {
            const int seconds = int((result.retryAfterMs + 999) / 1000);
            Reply reply = jsonReply(result.outcome == Access::SignIn::TooSoon ? 429 : 401,
                                    {{QStringLiteral("error"), result.outcome == Access::SignIn::TooSoon
                                                                   ? QStringLiteral("too many failed sign-ins; wait")
                                                                   : QStringLiteral("wrong token")},
                                     {QStringLiteral("retryAfter"), seconds}});
            reply.headers.append({"Retry-After", QByteArray::number(seconds)});
            return reply;
        }
        Reply reply = jsonReply(200, {{QStringLiteral("csrf"), QString::fromLatin1(result.session.csrf)}});
        reply.headers.append({"Set-Cookie", QByteArray(kCookie) + '=' + result.session.id +
                                                "; Path=/; HttpOnly; SameSite=Strict" +
                                                (http_->secure() ? "; Secure" : "")});
        return reply;
    }

    const QByteArray sessionId = sessionCookie(headers);
    const std::optional<Access::Session> session = access_->session(sessionId);
    if (!session) return error(401, QStringLiteral("sign in first"));
    if (post && !access_->csrfMatches(sessionId, headers.value("x-csrf-token")))
        return error(403, QStringLiteral("missing or wrong CSRF token"));

    if (path == QLatin1String("/api/session")) {
        if (post) return error(405, QStringLiteral("method not allowed"));
        return jsonReply(200, {{QStringLiteral("csrf"), QString::fromLatin1(session->csrf)}});
    }
    if (path == QLatin1String("/api/signout") && post) {
        access_->signOut(sessionId);
        for (auto it = sockets_.begin(); it != sockets_.end(); ++it)
            if (it.value() == sessionId) it.key()->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("signed out"));
        Reply reply = jsonReply(200, {});
        reply.headers.append({"Set-Cookie", QByteArray(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"});
        return reply;
    }
    if (path == QLatin1String("/api/status")) {
        if (post) return error(405, QStringLiteral("method not allowed"));
        return {200, statusText(), "application/json", {}};
    }
    if (path == QLatin1String("/api/console")) {
        if (post) return error(405, QStringLiteral("method not allowed"));
        QJsonArray lines;
        for (const ConsoleLine& line : feed_.lines()) lines.append(lineJson(line));
        return jsonReply(200, {{QStringLiteral("lines"), lines}});
    }
    if (path == QLatin1String("/api/roster")) {
        if (post) return error(405, QStringLiteral("method not allowed"));
        return {200, rosterMessage(true), "application/json", {}};
    }
    if (path == QLatin1String("/api/keeper") || path.startsWith(QLatin1String("/api/keeper/")))
        return keeperApi(path, query, input, post);
    if (path.startsWith(QLatin1String("/api/scripts"))) return scriptsApi(path, input, post);
    if (path == QLatin1String("/api/settings")) return settingsApi(input, post);
    if (path == QLatin1String("/api/activity")) return activityApi(query, post);
    if (path == QLatin1String("/api/fleet")) return fleetApi(post);
    if (path == QLatin1String("/api/bridges")) return bridgesApi(post);
    if (path == QLatin1String("/api/community")) return communityApi(post);
    static const QStringList changes = {
        QStringLiteral("/api/connect"), QStringLiteral("/api/disconnect"), QStringLiteral("/api/reload"),
        QStringLiteral("/api/clear-queue"), QStringLiteral("/api/send"), QStringLiteral("/api/personality"),
        QStringLiteral("/api/signout")};
    if (!changes.contains(path)) return error(404, QStringLiteral("no such endpoint"));
    if (!post) return error(405, QStringLiteral("use POST"));

    if (path == QLatin1String("/api/connect")) {
        robot_.connect();
        return jsonReply(200, {});
    }
    if (path == QLatin1String("/api/disconnect")) {
        robot_.disconnect();
        return jsonReply(200, {});
    }
    if (path == QLatin1String("/api/reload")) {
        const bool ok = robot_.reload();
        return ok ? jsonReply(200, {}) : error(500, QStringLiteral("the settings could not be loaded (see the console)"));
    }
    if (path == QLatin1String("/api/clear-queue")) {
        robot_.clearQueue();
        return jsonReply(200, {});
    }
    if (path == QLatin1String("/api/send")) {
        const QString text = input.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) return error(400, QStringLiteral("nothing to send"));
        if (!oneLine(text, 4096)) return error(400, QStringLiteral("one line only, without control characters"));
        // As the send box: Enter sends only while logged on.
        if (!robot_.loggedOn()) return error(409, QStringLiteral("not logged on; the line was not sent"));
        robot_.submitLine(text.left(kSendBoxMaxLength));
        return jsonReply(200, {});
    }
    if (path == QLatin1String("/api/personality")) return personality(input);
    return error(405, QStringLiteral("use POST"));
}

WebConsole::Reply WebConsole::personality(const QJsonObject& input) {
    // The errors name the field, so the page shows them beside the switch.
    auto refuse = [](int status, const QString& why) {
        return jsonReply(status, {{QStringLiteral("error"), why}, {QStringLiteral("field"), QStringLiteral("personality")}});
    };
    const QString name = input.value(QStringLiteral("name")).toString();
    if (!robot_.status().personalities.contains(name) || !plainWord(name, 64))
        return refuse(400, QStringLiteral("no such personality"));
    const quint64 before = feed_.lines().empty() ? 0 : feed_.lines().back().number;
    robot_.submitLine(QStringLiteral("//bottype ") + name);
    // The switch says how it went on the console, as the window shows it.
    for (const ConsoleLine& line : feed_.lines()) {
        if (line.number <= before) continue;
        QString text;
        for (const ColorSegment& s : line.segments) text += s.text;
        const qsizetype at = text.indexOf(QLatin1String("[BOT] "));
        if (at < 0) continue;
        const QString said = text.mid(at + 6).trimmed();
        if (said.startsWith(QLatin1String("Personality changed"))) break;
        return refuse(500, said);
    }
    return jsonReply(200, {{QStringLiteral("personality"), robot_.status().personality}});
}

QByteArray WebConsole::statusText() {
    const RobotStatus s = robot_.status();
    int operators = 0;
    const QByteArray users = rosterText(&operators);
    store::KeeperStore* store = options_.keeperStore ? options_.keeperStore() : nullptr;
    const QJsonObject rest{
        {QStringLiteral("loggedOn"), s.loggedOn},
        {QStringLiteral("server"), s.server},
        {QStringLiteral("account"), s.account},
        {QStringLiteral("client"), s.client},
        {QStringLiteral("channel"), s.channel},
        {QStringLiteral("operators"), operators},
        {QStringLiteral("queueLength"), s.queueLength},
        {QStringLiteral("quota"), QJsonObject{{QStringLiteral("load"), s.quotaLoad},
                                              {QStringLiteral("refuseAt"), s.quotaRefuseAt},
                                              {QStringLiteral("disconnectAt"), s.quotaDisconnectAt}}},
        {QStringLiteral("reconnect"), QJsonObject{{QStringLiteral("on"), s.reconnectOn},
                                                  {QStringLiteral("armed"), s.reconnectArmed},
                                                  {QStringLiteral("waiting"), s.reconnectWaiting},
                                                  {QStringLiteral("nextTryMs"), s.reconnectNextMs}}},
        {QStringLiteral("uptimeSeconds"), s.uptimeSeconds},
        {QStringLiteral("linesSaidToday"), s.linesSaidToday},
        {QStringLiteral("personality"), s.personality},
        {QStringLiteral("personalities"), QJsonArray::fromStringList(s.personalities)},
        {QStringLiteral("keeper"), store != nullptr},
        {QStringLiteral("scripts"), robot_.scripts() != nullptr},
        {QStringLiteral("bridges"), robot_.bridges() != nullptr},
        {QStringLiteral("community"), robot_.community() != nullptr},
        {QStringLiteral("fleet"), store && store->keepsFleet()},
        {QStringLiteral("watchers"), watchers()},
        {QStringLiteral("version"), QStringLiteral(TALVORO_VERSION)},
    };
    // The users go in as the text they already are.
    QByteArray out = json(rest);
    out.chop(1);
    out += ",\"users\":" + users + '}';
    return out;
}

void WebConsole::onNewWebSocket() {
    while (http_->hasPendingWebSocketConnections()) {
        QWebSocket* socket = http_->nextPendingWebSocketConnection().release();
        socket->setParent(nullptr);
        QHash<QByteArray, QByteArray> headers;
        for (const auto& name : socket->request().rawHeaderList())
            headers.insert(name.toLower(), socket->request().rawHeader(name));
        const QByteArray sessionId = sessionCookie(headers);
        // Only this console's own pages may watch: a signed-in session from
        // the same origin, and only so many at once.
        const QByteArray origin = socket->origin().toUtf8();
        const QByteArray host = headers.value("host");
        const bool sameOrigin = origin == "http://" + host || origin == "https://" + host;
        const char* refusal = nullptr;
        if (!access_->session(sessionId)) refusal = "sign in first";
        else if (!sameOrigin) refusal = "wrong origin";
        else if (int(sockets_.size()) >= options_.mostWebSockets) refusal = "too many watchers";
        if (refusal) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(refusal));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(quint64(options_.frameBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(options_.frameBytes));
        // The watchers there get what they have not yet, so the newcomer's
        // history and the next batch meet exactly.
        flush();
        sentThrough_ = feed_.lastNumber();
        sockets_.insert(socket, sessionId);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            sockets_.remove(socket);
            socket->deleteLater();
        });
        // Watchers only listen; whatever they send is read and dropped.
        connect(socket, &QWebSocket::textMessageReceived, socket, [] {});
        QJsonArray lines;
        for (const ConsoleLine& line : feed_.lines()) lines.append(lineJson(line));
        sendTo(socket, QString::fromUtf8(json({{QStringLiteral("type"), QStringLiteral("history")},
                                                {QStringLiteral("lines"), lines}})));
        if (sockets_.contains(socket)) sendTo(socket, QString::fromUtf8(rosterMessage(true)));
        if (!listTimer_.isActive()) listTimer_.start();
    }
}

void WebConsole::onNewLine() {
    if (!sockets_.isEmpty()) wake();
}

void WebConsole::wake() {
    if (!flushTimer_.isActive()) flushTimer_.start(options_.flushMs);
}

void WebConsole::flush() {
    if (sockets_.isEmpty()) {
        sentThrough_ = feed_.lastNumber();
        rosterSet_.clear();
        rosterGone_.clear();
        rosterFull_ = false;
        messages_.clear();
        listTimer_.stop();
        return;
    }
    // Each message becomes text once, whatever the number of watchers.
    QList<QString> out;
    const quint64 last = feed_.lastNumber();
    if (last > sentThrough_) {
        // The lines written since the last batch, from the feed's ring: more
        // than it keeps within one batch and the oldest are skipped.
        QByteArray message = "{\"type\":\"lines\",\"lines\":[";
        const int sent = feed_.appendJsonSince(sentThrough_, message);
        message += ']';
        if (const quint64 skipped = last - sentThrough_ - quint64(sent))
            message += ",\"skipped\":" + QByteArray::number(skipped);
        message += '}';
        out << QString::fromUtf8(message);
        sentThrough_ = last;
    }
    if (rosterFull_ || !rosterSet_.isEmpty() || !rosterGone_.isEmpty()) {
        out << QString::fromUtf8(rosterMessage(rosterFull_));
        rosterSet_.clear();
        rosterGone_.clear();
        rosterFull_ = false;
    }
    for (const QJsonObject& m : std::as_const(messages_)) out << QString::fromUtf8(json(m));
    messages_.clear();
    for (QWebSocket* socket : sockets_.keys())
        for (const QString& text : std::as_const(out)) {
            if (!sockets_.contains(socket)) break; // dropped for falling behind
            sendTo(socket, text);
        }
}

void WebConsole::onLink(LinkState state) {
    if (sockets_.isEmpty()) return;
    messages_.append({{QStringLiteral("type"), QStringLiteral("link")}, {QStringLiteral("state"), linkWord(state)}});
    rosterFull_ = true;
    wake();
}

void WebConsole::sendTo(QWebSocket* socket, const QString& message) {
    // A watcher that does not read cannot make the robot hold its lines.
    if (socket->bytesToWrite() > options_.slowClientBytes) {
        ++dropped_;
        sockets_.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->sendTextMessage(message);
}

} // namespace talvoro::web
