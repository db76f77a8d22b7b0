#include "webconsole.h"

#include "console.h"
#include "keeperstore.h"
#include "robotport.h"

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

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

WebConsole::Reply jsonReply(int status, const QJsonObject& object) { return {status, json(object), "application/json", {}}; }

WebConsole::Reply error(int status, const QString& why) {
    return jsonReply(status, {{QStringLiteral("error"), why}});
}

QString colorName(Rgb c) {
    return QStringLiteral("#%1%2%3")
        .arg(c.r & 0xff, 2, 16, QLatin1Char('0'))
        .arg(c.g & 0xff, 2, 16, QLatin1Char('0'))
        .arg(c.b & 0xff, 2, 16, QLatin1Char('0'));
}

// A word the keeper's command line takes as one: no spaces, no control characters.
bool plainWord(const QString& text, int longest) {
    if (text.isEmpty() || text.size() > longest) return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    return true;
}

bool oneLine(const QString& text, int longest) {
    if (text.size() > longest) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

QString isoUtc(const QDateTime& at) { return at.isValid() ? at.toUTC().toString(Qt::ISODate) : QString(); }

} // namespace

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
        WebConsole::Reply reply =
            console_.handle(method, request.url().path(), headers, request.body(), request.remoteAddress());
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
}

WebConsole::~WebConsole() {
    feed_.onLine = nullptr;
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
    feed_.onLine = [this](const ConsoleLine& line) { onLine(line); };
    feed_.watched = [this] { return !sockets_.isEmpty(); };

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
                                     const QHostAddress& from) {
    if (path.startsWith(QLatin1String("/api/"))) return api(method, path, headers, body, from);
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
                                  const QHostAddress& from) {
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
        return jsonReply(200, statusJson());
    }
    if (path == QLatin1String("/api/console")) {
        if (post) return error(405, QStringLiteral("method not allowed"));
        QJsonArray lines;
        for (const ConsoleLine& line : feed_.lines()) lines.append(lineJson(line));
        return jsonReply(200, {{QStringLiteral("lines"), lines}});
    }
    if (path.startsWith(QLatin1String("/api/keeper"))) return keeperApi(path, input, post);
    if (path.startsWith(QLatin1String("/api/scripts"))) return scriptsApi(path, input, post);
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
    if (path == QLatin1String("/api/personality")) {
        const QString name = input.value(QStringLiteral("name")).toString();
        if (!robot_.status().personalities.contains(name) || !plainWord(name, 64))
            return error(400, QStringLiteral("no such personality"));
        robot_.submitLine(QStringLiteral("//bottype ") + name);
        return jsonReply(200, {});
    }
    return error(405, QStringLiteral("use POST"));
}

WebConsole::Reply WebConsole::keeperApi(const QString& path, const QJsonObject& input, bool post) {
    store::KeeperStore* store = options_.keeperStore ? options_.keeperStore() : nullptr;
    if (path == QLatin1String("/api/keeper") && !post) {
        if (!store) return jsonReply(200, {{QStringLiteral("enabled"), false}});
        QString why;
        QJsonArray users, phrases, audit;
        const auto userList = store->users(&why);
        const auto phraseList = userList ? store->phrases(&why) : std::nullopt;
        const auto auditList = phraseList ? store->audit(200, &why) : std::nullopt;
        if (!auditList) return error(500, QStringLiteral("the keeper's lists cannot be read: ") + why);
        for (const store::UserEntry& u : *userList)
            users.append(QJsonObject{{QStringLiteral("name"), u.name},
                                     {QStringLiteral("rank"), u.rank},
                                     {QStringLiteral("flags"), u.flags},
                                     {QStringLiteral("reason"), u.reason},
                                     {QStringLiteral("changedBy"), u.changedBy},
                                     {QStringLiteral("changedAt"), isoUtc(u.changedAt)},
                                     {QStringLiteral("expires"), isoUtc(u.expires)},
                                     {QStringLiteral("channel"), u.channel}});
        for (const store::PhraseBan& p : *phraseList)
            phrases.append(QJsonObject{{QStringLiteral("phrase"), p.phrase},
                                       {QStringLiteral("addedBy"), p.addedBy},
                                       {QStringLiteral("addedAt"), isoUtc(p.addedAt)},
                                       {QStringLiteral("channel"), p.channel}});
        for (const store::AuditRecord& a : *auditList)
            audit.append(QJsonObject{{QStringLiteral("id"), a.id},
                                     {QStringLiteral("at"), isoUtc(a.at)},
                                     {QStringLiteral("robot"), a.robot},
                                     {QStringLiteral("actor"), a.actor},
                                     {QStringLiteral("action"), a.action},
                                     {QStringLiteral("target"), a.target},
                                     {QStringLiteral("reason"), a.reason},
                                     {QStringLiteral("result"), a.result},
                                     {QStringLiteral("channel"), a.channel}});
        return jsonReply(200, {{QStringLiteral("enabled"), true},
                               {QStringLiteral("store"), store->describe()},
                               {QStringLiteral("users"), users},
                               {QStringLiteral("phrases"), phrases},
                               {QStringLiteral("audit"), audit}});
    }
    if (!post) return error(404, QStringLiteral("no such endpoint"));
    if (!store) return error(409, QStringLiteral("the channel keeper is off"));

    // Changes go through the operator's own command path, as typed in the
    // send box, so the keeper applies the same ranks and rules as in chat.
    const QString name = input.value(QStringLiteral("name")).toString();
    if (!plainWord(name, 64)) return error(400, QStringLiteral("a name without spaces, at most 64 characters"));
    QString line;
    if (path == QLatin1String("/api/keeper/add")) {
        const QJsonValue rankValue = input.value(QStringLiteral("rank"));
        const int rank = rankValue.toInt(-1);
        const QString flags = input.value(QStringLiteral("flags")).toString();
        static const QRegularExpression flagLetters(QStringLiteral("^[A-Za-z]{0,16}$"));
        if (!rankValue.isDouble() || rank < 0 || rank > 200) return error(400, QStringLiteral("rank 0 to 200"));
        if (!flagLetters.match(flags).hasMatch()) return error(400, QStringLiteral("flags are letters only"));
        line = QStringLiteral("//add %1 %2").arg(name).arg(rank);
        if (!flags.isEmpty()) line += QLatin1Char(' ') + flags.toUpper();
    } else if (path == QLatin1String("/api/keeper/remove")) {
        line = QStringLiteral("//rem ") + name;
    } else if (path == QLatin1String("/api/keeper/ban") || path == QLatin1String("/api/keeper/unban")) {
        const bool ban = path.endsWith(QLatin1String("/ban"));
        const QString reason = input.value(QStringLiteral("reason")).toString().trimmed();
        if (!oneLine(reason, 200)) return error(400, QStringLiteral("a reason of one line, at most 200 characters"));
        line = (ban ? QStringLiteral("//ban ") : QStringLiteral("//unban ")) + name;
        if (ban && !reason.isEmpty()) line += QLatin1Char(' ') + reason;
    } else {
        return error(404, QStringLiteral("no such endpoint"));
    }
    robot_.submitLine(line.left(kSendBoxMaxLength));
    return jsonReply(200, {{QStringLiteral("sent"), line}});
}

QJsonObject WebConsole::statusJson() {
    const RobotStatus s = robot_.status();
    QJsonArray users;
    for (const ChannelMember& u : robot_.users())
        users.append(QJsonObject{{QStringLiteral("name"), u.name.shown},
                                 {QStringLiteral("flags"), qint64(u.flags)},
                                 {QStringLiteral("op"), u.op()},
                                 {QStringLiteral("product"), u.product}});
    return {
        {QStringLiteral("loggedOn"), s.loggedOn},
        {QStringLiteral("server"), s.server},
        {QStringLiteral("account"), s.account},
        {QStringLiteral("client"), s.client},
        {QStringLiteral("channel"), s.channel},
        {QStringLiteral("users"), users},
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
        {QStringLiteral("keeper"), bool(options_.keeperStore && options_.keeperStore())},
        {QStringLiteral("watchers"), watchers()},
    };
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
        sockets_.insert(socket, sessionId);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            sockets_.remove(socket);
            socket->deleteLater();
        });
        // Watchers only listen; whatever they send is read and dropped.
        connect(socket, &QWebSocket::textMessageReceived, socket, [] {});
        QJsonArray lines;
        for (const ConsoleLine& line : feed_.lines()) lines.append(lineJson(line));
        sendTo(socket, json({{QStringLiteral("type"), QStringLiteral("history")}, {QStringLiteral("lines"), lines}}));
    }
}

void WebConsole::onLine(const ConsoleLine& line) {
    if (sockets_.isEmpty()) return;
    if (pending_.size() >= ConsoleFeed::kKeptLines) {
        pending_.removeFirst();
        ++skipped_;
    }
    pending_.append(lineJson(line));
    if (!flushTimer_.isActive()) flushTimer_.start(options_.flushMs);
}

void WebConsole::flush() {
    if (pending_.isEmpty()) return;
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("lines")}, {QStringLiteral("lines"), pending_}};
    if (skipped_) message.insert(QStringLiteral("skipped"), skipped_);
    const QByteArray text = json(message);
    pending_ = {};
    skipped_ = 0;
    for (QWebSocket* socket : sockets_.keys()) sendTo(socket, text);
}

void WebConsole::sendTo(QWebSocket* socket, const QByteArray& message) {
    // A watcher that does not read cannot make the robot hold its lines.
    if (socket->bytesToWrite() > options_.slowClientBytes) {
        ++dropped_;
        sockets_.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(message));
}

} // namespace talvoro::web
