#include "loopbackserver.h"

#include "loopbackcommunity.h"
#include "loopbackwire.h"

#include "bnetauth/bnetauth.h"
#include "quotamodel.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace talvoro::testing {

namespace {

constexpr int LongestLine = 200;
constexpr int LongestChannelName = 32;

using wire::dword;
using wire::readDword;
using wire::readString;

template <size_t N> std::array<uint8_t, N> toArray(const QByteArray& bytes) {
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), bytes.constData(), std::min<size_t>(N, size_t(bytes.size())));
    return out;
}

template <size_t N> QByteArray fromArray(const std::array<uint8_t, N>& a) {
    return QByteArray(reinterpret_cast<const char*>(a.data()), qsizetype(N));
}

bool isLegacyProduct(const QByteArray& p) {
    return p == "RATS" || p == "PXES" || p == "NB2W" || p == "VD2D" || p == "PX2D";
}
bool isNlsProduct(const QByteArray& p) { return p == "3RAW" || p == "PX3W"; }

// Event ids of SID_CHATEVENT.
enum : uint32_t {
    EvShowUser = 0x01,
    EvJoin = 0x02,
    EvLeave = 0x03,
    EvWhisper = 0x04,
    EvTalk = 0x05,
    EvChannel = 0x07,
    EvUserFlags = 0x09,
    EvWhisperSent = 0x0A,
    EvInfo = 0x12,
    EvError = 0x13,
    EvEmote = 0x17,
};

} // namespace

struct LoopbackServer::Session {
    QTcpSocket* socket = nullptr;
    bool open = true;
    QByteArray buffer;
    bool protocolByte = false;
    QByteArray product;
    uint32_t serverToken = 0;
    QByteArray account; // set once logged on
    std::unique_ptr<NlsServerSession> nls;
    QByteArray nlsAccount;
    bool inChat = false;
    QByteArray uniqueName;
    QByteArray channel;
    uint32_t flags = 0; // the robot's flags in its channel
    bool welcomed = false;
    ServerQuotaModel quota;
    QList<Received> received;
};

LoopbackServer::LoopbackServer() : server_(new QTcpServer()), pingTimer_(new QTimer()) {
    clock_.start();
    QObject::connect(pingTimer_, &QTimer::timeout, pingTimer_, [this] {
        for (auto& s : sessions_)
            if (s->open && s->protocolByte) send(*s, 0x25, dword(QRandomGenerator::global()->generate()));
    });
    QObject::connect(server_, &QTcpServer::newConnection, server_, [this] { accept(); });
    channels_.insert("clan ferrow", "Clan Ferrow");
    channels_.insert("public chat 1", "Public Chat 1");
    LoopbackCommunity::Server hands;
    hands.send = [this](uint8_t id, const QByteArray& payload) {
        if (Session* s = newest()) send(*s, id, payload);
    };
    hands.account = [this] {
        Session* s = newest();
        return s ? s->account : QByteArray();
    };
    hands.product = [this] {
        Session* s = newest();
        return s ? s->product : QByteArray();
    };
    hands.channel = [this] {
        Session* s = newest();
        return s ? s->channel : QByteArray();
    };
    hands.exists = [this](const QByteArray& name) {
        const QByteArray key = name.toLower();
        return legacy_.contains(key) || nls_.contains(key) || known_.contains(key);
    };
    hands.online = [this](const QByteArray& name) {
        for (const QString& u : behaviour_.channelUsers)
            if (u.toLatin1().toLower() == name.toLower()) return true;
        return false;
    };
    hands.info = [this](const QByteArray& text) { info(text); };
    hands.note = [this](const QString& line) { note(line); };
    community_ = std::make_unique<LoopbackCommunity>(std::move(hands));
}

LoopbackServer::~LoopbackServer() {
    for (auto& s : sessions_) {
        if (!s->socket) continue;
        QObject::disconnect(s->socket, nullptr, nullptr, nullptr);
        s->socket->abort();
        delete s->socket;
    }
    delete floodTimer_;
    delete pingTimer_;
    delete server_;
}

bool LoopbackServer::listen(uint16_t port) { return server_->listen(QHostAddress::LocalHost, port); }

uint16_t LoopbackServer::port() const { return server_->serverPort(); }

void LoopbackServer::note(const QString& line) {
    log_.append(line);
    if (onLine) onLine(line);
}

void LoopbackServer::addLegacyAccount(const QByteArray& name, const QByteArray& password) {
    LegacyAccount a;
    a.name = name;
    a.hash = legacyPasswordHash(password.toStdString());
    legacy_.insert(name.toLower(), a);
}

void LoopbackServer::addNlsAccount(const QByteArray& name, const QByteArray& password) {
    NlsAccount a;
    a.name = name;
    for (auto& b : a.salt) b = uint8_t(QRandomGenerator::global()->bounded(256));
    a.verifier = nlsVerifier(name.toStdString(), password.toStdString(), a.salt);
    nls_.insert(name.toLower(), a);
}

bool LoopbackServer::hasLegacyAccount(const QByteArray& name) const { return legacy_.contains(name.toLower()); }
bool LoopbackServer::hasNlsAccount(const QByteArray& name) const { return nls_.contains(name.toLower()); }

QByteArray LoopbackServer::packet(uint8_t id, const QByteArray& payload) {
    QByteArray out;
    out += char(0xFF);
    out += char(id);
    const int len = int(payload.size()) + 4;
    out += char(uint8_t(len));
    out += char(uint8_t(len >> 8));
    out += payload;
    return out;
}

QByteArray LoopbackServer::chatEvent(uint32_t event, uint32_t flags, const QByteArray& user,
                                     const QByteArray& text, uint32_t ping) {
    QByteArray p = dword(event) + dword(flags) + dword(ping) + dword(0) + dword(0xBAADF00D) +
                   dword(0xBAADF00D);
    p += user;
    p += '\0';
    p += text;
    p += '\0';
    return packet(0x0F, p);
}

void LoopbackServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        sessions_.push_back(std::make_unique<Session>());
        Session* s = sessions_.back().get();
        s->socket = socket;
        socket->setParent(nullptr);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, s] { onReadable(*s); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, s] {
            if (!s->open) return;
            for (Session* other : neighbours(*s))
                send(*other, 0x0F, chatEvent(EvLeave, 0, s->uniqueName, QByteArray()).mid(4));
            s->open = false;
            s->inChat = false;
            note("CLOSED by client");
        });
        note("CONNECTED");
    }
    if (behaviour_.pingIntervalMs > 0 && !pingTimer_->isActive()) pingTimer_->start(behaviour_.pingIntervalMs);
}

LoopbackServer::Session* LoopbackServer::newest() {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->open) return it->get();
    return nullptr;
}

bool LoopbackServer::clientInChat() const {
    for (const auto& s : sessions_)
        if (s->open && s->inChat) return true;
    return false;
}

QList<LoopbackServer::Received> LoopbackServer::received() const {
    return sessions_.empty() ? QList<Received>() : sessions_.back()->received;
}

void LoopbackServer::send(Session& s, uint8_t id, const QByteArray& payload) {
    if (s.open) s.socket->write(packet(id, payload));
}

void LoopbackServer::close(Session& s, const QString& why) {
    if (!s.open) return;
    s.open = false;
    s.inChat = false;
    note("CLOSED " + why);
    s.socket->flush();
    s.socket->disconnectFromHost();
}

void LoopbackServer::onReadable(Session& s) {
    s.buffer += s.socket->readAll();
    if (!s.open) return;
    if (!s.protocolByte) {
        if (s.buffer.isEmpty()) return;
        const uint8_t b = uint8_t(s.buffer[0]);
        s.buffer.remove(0, 1);
        if (b != 0x01) {
            close(s, QStringLiteral("bad protocol byte %1").arg(b));
            return;
        }
        s.protocolByte = true;
        note("PROTOCOL 1");
    }
    while (s.open && s.buffer.size() >= 4) {
        const int len = uint8_t(s.buffer[2]) | (uint8_t(s.buffer[3]) << 8);
        if (uint8_t(s.buffer[0]) != 0xFF || len < 4) {
            close(s, "bad packet header");
            return;
        }
        if (s.buffer.size() < len) return;
        const uint8_t id = uint8_t(s.buffer[1]);
        const QByteArray payload = s.buffer.mid(4, len - 4);
        s.buffer.remove(0, len);
        s.received.append({id, payload});
        if (behaviour_.dropOnPacket == id) {
            close(s, QStringLiteral("dropped on 0x%1").arg(id, 2, 16, QChar('0')));
            return;
        }
        if (behaviour_.garbageOnPacket == id) {
            s.socket->write(QByteArray::fromHex("ff0f0200deadbeef0102030405"));
            note("GARBAGE");
            continue;
        }
        handle(s, id, payload);
    }
}

void LoopbackServer::handle(Session& s, uint8_t id, const QByteArray& p) {
    switch (id) {
    case 0x50: onAuthInfo(s, p); break;
    case 0x25: note("PING from client"); break;
    case 0x14: note("UDPPINGRESPONSE " + QString::fromLatin1(p.left(4))); break;
    case 0x3A: onLogonResponse2(s, p); break;
    case 0x3D: onCreateAccount2(s, p); break;
    case 0x53: onAccountLogon(s, p); break;
    case 0x52: onAccountCreate(s, p); break;
    case 0x54: onLogonProof(s, p); break;
    case 0x0A: onEnterChat(s, p); break;
    case 0x0B: onChannelList(s); break;
    case 0x0C: onJoinChannel(s, p); break;
    case 0x0E: onChatCommand(s, p); break;
    case 0x00: break;
    default:
        if (!community_->handle(id, p)) note(QStringLiteral("UNHANDLED 0x%1").arg(id, 2, 16, QChar('0')));
        break;
    }
}

void LoopbackServer::onAuthInfo(Session& s, const QByteArray& p) {
    s.product = p.mid(8, 4);
    note("AUTH_INFO " + QString::fromLatin1(s.product));
    const bool nls = isNlsProduct(s.product);
    if (!nls && !isLegacyProduct(s.product)) {
        close(s, "unknown product " + QString::fromLatin1(s.product.toHex()));
        return;
    }
    if (behaviour_.pingBeforeAuthInfo) send(s, 0x25, dword(QRandomGenerator::global()->generate()));
    s.serverToken = QRandomGenerator::global()->generate() | 1u;
    QByteArray r = dword(nls ? 2 : 0) + dword(s.serverToken) + dword(0x4D2A1C3B);
    r += QByteArray(8, '\x01'); // archive time
    r += "ver-IX86-1.mpq";
    r += '\0';
    r += "A=3845581634 B=880823580 C=1363937103 4 A=A-S B=B-C C=C-A A=A-B";
    r += '\0';
    if (nls) r += QByteArray(128, '\x5A'); // server signature
    send(s, 0x50, r);
}

void LoopbackServer::onLogonResponse2(Session& s, const QByteArray& p) {
    const uint32_t clientToken = readDword(p, 0);
    const uint32_t serverToken = readDword(p, 4);
    const QByteArray proof = p.mid(8, 20);
    int offset = 28;
    const QByteArray name = readString(p, offset);
    uint32_t result;
    if (behaviour_.logonResponse2Result >= 0) {
        result = uint32_t(behaviour_.logonResponse2Result);
    } else if (!legacy_.contains(name.toLower())) {
        result = 1;
    } else {
        const bool ok = serverToken == s.serverToken && proof.size() == 20 &&
                        checkLegacyProof(legacy_[name.toLower()].hash, clientToken, serverToken,
                                         toArray<20>(proof));
        result = ok ? 0 : 2;
    }
    note(QStringLiteral("LOGON %1 %2").arg(QString::fromLatin1(name)).arg(result));
    if (result == 0) {
        s.account = legacy_.contains(name.toLower()) ? legacy_[name.toLower()].name : name;
        send(s, 0x59, QByteArray()); // PvPGN asks for an e-mail address first
    }
    send(s, 0x3A, dword(result) + QByteArray(1, '\0'));
}

void LoopbackServer::onCreateAccount2(Session& s, const QByteArray& p) {
    const QByteArray hash = p.left(20);
    int offset = 20;
    const QByteArray name = readString(p, offset);
    uint32_t result;
    if (behaviour_.createAccount2Result >= 0)
        result = uint32_t(behaviour_.createAccount2Result);
    else if (name.isEmpty())
        result = 1; // name too short
    else if (legacy_.contains(name.toLower()) || nls_.contains(name.toLower()))
        result = 4; // exists
    else
        result = 0;
    if (result == 0) {
        LegacyAccount a;
        a.name = name;
        a.hash = toArray<20>(hash);
        legacy_.insert(name.toLower(), a);
    }
    note(QStringLiteral("CREATE %1 %2").arg(QString::fromLatin1(name)).arg(result));
    send(s, 0x3D, dword(result) + QByteArray(1, '\0'));
}

void LoopbackServer::onAccountLogon(Session& s, const QByteArray& p) {
    const QByteArray A = p.left(32);
    int offset = 32;
    const QByteArray name = readString(p, offset);
    uint32_t status;
    if (behaviour_.accountLogonStatus >= 0)
        status = uint32_t(behaviour_.accountLogonStatus);
    else
        status = nls_.contains(name.toLower()) ? 0 : 1;
    note(QStringLiteral("NLS_LOGON %1 %2").arg(QString::fromLatin1(name)).arg(status));
    if (status != 0 || !nls_.contains(name.toLower())) {
        send(s, 0x53, dword(status) + QByteArray(64, '\0'));
        return;
    }
    const NlsAccount& a = nls_[name.toLower()];
    s.nls = std::make_unique<NlsServerSession>(a.name.toStdString(), a.salt, a.verifier);
    s.nlsAccount = a.name;
    const Bytes32 B = s.nls->publicB(toArray<32>(A));
    send(s, 0x53, dword(0) + fromArray(a.salt) + fromArray(B));
}

void LoopbackServer::onAccountCreate(Session& s, const QByteArray& p) {
    int offset = 64;
    const QByteArray name = readString(p, offset);
    uint32_t status;
    if (behaviour_.accountCreateStatus >= 0)
        status = uint32_t(behaviour_.accountCreateStatus);
    else if (name.isEmpty())
        status = 7; // too short
    else if (nls_.contains(name.toLower()) || legacy_.contains(name.toLower()))
        status = 4; // exists
    else
        status = 0;
    if (status == 0) {
        NlsAccount a;
        a.name = name;
        a.salt = toArray<32>(p.left(32));
        a.verifier = toArray<32>(p.mid(32, 32));
        nls_.insert(name.toLower(), a);
    }
    note(QStringLiteral("NLS_CREATE %1 %2").arg(QString::fromLatin1(name)).arg(status));
    send(s, 0x52, dword(status));
}

void LoopbackServer::onLogonProof(Session& s, const QByteArray& p) {
    Hash20 M2{};
    const bool ok = s.nls && p.size() >= 20 && s.nls->checkProof(toArray<20>(p.left(20)), M2);
    uint32_t status = ok ? behaviour_.nlsSuccessStatus : 2;
    if (behaviour_.logonProofStatus >= 0) status = uint32_t(behaviour_.logonProofStatus);
    note(QStringLiteral("NLS_PROOF %1 %2").arg(QString::fromLatin1(s.nlsAccount)).arg(status));
    if (status == 0 || status == 14) s.account = s.nlsAccount;
    send(s, 0x54, dword(status) + fromArray(M2) + QByteArray(1, '\0'));
    if (status == 0 || status == 14) community_->loggedOn(); // PvPGN: the clan's status window next
}

void LoopbackServer::onEnterChat(Session& s, const QByteArray& p) {
    int offset = 0;
    const QByteArray requested = readString(p, offset);
    if (s.account.isEmpty()) {
        note("ENTERCHAT refused, not logged on");
        return;
    }
    s.inChat = true;
    s.uniqueName = s.account;
    note("ENTERCHAT " + QString::fromLatin1(s.uniqueName));
    QByteArray r = s.uniqueName + '\0';
    QByteArray stat = s.product;
    std::reverse(stat.begin(), stat.end());
    r += stat + '\0';
    r += s.account + '\0';
    send(s, 0x0A, r);
    Q_UNUSED(requested);
}

void LoopbackServer::onChannelList(Session& s) {
    QByteArray r;
    for (const QByteArray& name : channels_) r += name + '\0';
    r += '\0';
    send(s, 0x0B, r);
}

void LoopbackServer::onJoinChannel(Session& s, const QByteArray& p) {
    int offset = 4;
    const QByteArray name = readString(p, offset);
    if (!s.inChat || name.isEmpty() || name.size() > LongestChannelName) {
        note("JOIN ignored: " + QString::fromLatin1(name));
        return;
    }
    joinChannel(s, name);
}

void LoopbackServer::joinChannel(Session& s, const QByteArray& requested) {
    const QByteArray key = requested.toLower();
    if (key != s.channel.toLower()) leaveChannel(s);
    const bool created = !channels_.contains(key);
    if (created) channels_.insert(key, requested);
    s.channel = channels_.value(key);
    note("JOIN " + QString::fromLatin1(s.channel));
    bool permanent = false;
    for (const QString& p : behaviour_.permanentChannels)
        if (p.toLatin1().toLower() == key) permanent = true;
    s.flags = behaviour_.channelFlags.value(key, 0);
    if (behaviour_.channelUsers.isEmpty() && !permanent) s.flags |= 0x02; // first one in: tempOP
    for (const QString& user : behaviour_.channelUsers) known_.insert(user.toLatin1().toLower());
    send(s, 0x0F, chatEvent(EvChannel, 0, s.uniqueName, s.channel).mid(4));
    send(s, 0x0F, chatEvent(EvInfo, 0, QByteArray(), "Channel has " +
                            QByteArray::number(behaviour_.channelUsers.size() + 1) + " users.").mid(4));
    send(s, 0x0F, chatEvent(EvUserFlags, s.flags, s.uniqueName, QByteArray()).mid(4));
    send(s, 0x0F, chatEvent(EvShowUser, s.flags, s.uniqueName, s.product).mid(4));
    for (const QString& user : behaviour_.channelUsers) {
        const QByteArray key = user.toLatin1().toLower();
        const auto stats = userStats_.value(key, {QByteArray("RATS"), 0});
        send(s, 0x0F, chatEvent(EvShowUser, userFlags_.value(key), user.toLatin1(), stats.first, stats.second).mid(4));
    }
    for (Session* other : neighbours(s)) {
        send(s, 0x0F, chatEvent(EvShowUser, other->flags, other->uniqueName, other->product).mid(4));
        send(*other, 0x0F, chatEvent(EvJoin, s.flags, s.uniqueName, s.product).mid(4));
    }
    if (!s.welcomed) {
        s.welcomed = true;
        for (const QString& line : behaviour_.welcome)
            send(s, 0x0F, chatEvent(EvError, 0, QByteArray(), line.toLatin1()).mid(4));
        send(s, 0x0F, chatEvent(EvTalk, 0, s.uniqueName, "You have no mail.").mid(4));
    }
}

bool LoopbackServer::floodCheck(Session& s, const QByteArray& text) {
    if (!behaviour_.floodLimits) return true;
    const int64_t now = behaviour_.quotaClock ? behaviour_.quotaClock() : clock_.elapsed();
    switch (s.quota.line(now, text.size())) {
    case ServerQuotaModel::Verdict::Passed:
    case ServerQuotaModel::Verdict::TooLong: // refused before the quota, see onChatCommand
        return true;
    case ServerQuotaModel::Verdict::Disconnected:
        close(s, "flood");
        return false;
    case ServerQuotaModel::Verdict::Refused:
        break;
    }
    note("FLOOD refused");
    send(s, 0x0F, chatEvent(EvError, 0, QByteArray(), "Your message quota has been exceeded!").mid(4));
    return false;
}

void LoopbackServer::onChatCommand(Session& s, const QByteArray& p) {
    int offset = 0;
    const QByteArray text = readString(p, offset);
    if (!s.inChat) {
        note("CHAT ignored, not in chat");
        return;
    }
    if (text.size() > LongestLine) {
        note("LONG refused");
        return;
    }
    if (!floodCheck(s, text)) return;
    const QList<QByteArray> words = text.split(' ');
    const QByteArray cmd = words.first().toLower();
    if (cmd == "/w" || cmd == "/whisper" || cmd == "/m" || cmd == "/msg") {
        const QByteArray target = words.value(1);
        const qsizetype start = cmd.size() + 1 + target.size() + 1;
        const QByteArray message = start < text.size() ? text.mid(start) : QByteArray();
        bool known = false;
        for (const QString& u : behaviour_.channelUsers)
            if (u.toLatin1().toLower() == target.toLower()) known = true;
        if (Session* to = clientNamed(target)) {
            known = true;
            send(*to, 0x0F, chatEvent(EvWhisper, 0, s.uniqueName, message).mid(4));
        }
        if (!known) {
            send(s, 0x0F, chatEvent(EvError, 0, QByteArray(), "That user is not logged on.").mid(4));
            note("WHISPER to unknown " + QString::fromLatin1(target));
            return;
        }
        note("WHISPER " + QString::fromLatin1(target) + " " + QString::fromLatin1(message));
        send(s, 0x0F, chatEvent(EvWhisperSent, 0, target, message).mid(4));
        return;
    }
    if (cmd == "/j" || cmd == "/join") {
        const QByteArray name = text.mid(cmd.size() + 1).trimmed();
        if (!name.isEmpty() && name.size() <= LongestChannelName) joinChannel(s, name);
        return;
    }
    if (cmd == "/f" || cmd == "/friends") {
        community_->friendCommand(text);
        return;
    }
    if (operatorCommand(s, cmd, text)) return;
    if (text.startsWith('/')) {
        note("COMMAND " + QString::fromLatin1(text));
        return;
    }
    note("CHAT " + QString::fromLatin1(text));
    for (Session* other : neighbours(s)) send(*other, 0x0F, chatEvent(EvTalk, 0, s.uniqueName, text).mid(4));
}

std::vector<LoopbackServer::Session*> LoopbackServer::neighbours(const Session& s) {
    std::vector<Session*> out;
    if (!behaviour_.shareChannels || s.channel.isEmpty()) return out;
    for (auto& other : sessions_)
        if (other.get() != &s && other->open && other->inChat && other->channel.toLower() == s.channel.toLower())
            out.push_back(other.get());
    return out;
}

LoopbackServer::Session* LoopbackServer::clientNamed(const QByteArray& account) {
    if (!behaviour_.shareChannels) return nullptr;
    for (auto& other : sessions_)
        if (other->open && other->inChat && other->uniqueName.toLower() == account.toLower()) return other.get();
    return nullptr;
}

// Commands for the newest connection

void LoopbackServer::talk(const QByteArray& user, const QByteArray& text) {
    Session* s = newest();
    if (!s) return;
    send(*s, 0x0F, chatEvent(EvTalk, 0, user, text).mid(4));
    for (Session* other : neighbours(*s)) send(*other, 0x0F, chatEvent(EvTalk, 0, user, text).mid(4));
}
void LoopbackServer::whisper(const QByteArray& user, const QByteArray& text) {
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvWhisper, 0, user, text).mid(4));
}
void LoopbackServer::emote(const QByteArray& user, const QByteArray& text) {
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvEmote, 0, user, text).mid(4));
}
void LoopbackServer::userJoins(const QByteArray& user, uint32_t flags, const QByteArray& statstring, uint32_t ping) {
    known_.insert(user.toLower());
    Session* s = newest();
    // Bans hold the account, whatever "#2" the logon carries.
    const QByteArray account = user.toLower().split('#').first();
    if (s && bans_.value(s->channel.toLower()).contains(QString::fromLatin1(account))) {
        refusedJoins_.append(QString::fromLatin1(user));
        note("REFUSED JOIN " + QString::fromLatin1(user) + ": You are banned from that channel.");
        return;
    }
    userFlags_.insert(user.toLower(), flags);
    userStats_.insert(user.toLower(), {statstring, ping});
    if (!behaviour_.channelUsers.contains(QString::fromLatin1(user)))
        behaviour_.channelUsers.append(QString::fromLatin1(user));
    if (s) send(*s, 0x0F, chatEvent(EvJoin, flags, user, statstring, ping).mid(4));
}
void LoopbackServer::setUserFlags(const QByteArray& user, uint32_t flags) {
    userFlags_.insert(user.toLower(), flags);
    // As the servers do: the update carries the user's ping too.
    const uint32_t ping = userStats_.value(user.toLower()).second;
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvUserFlags, flags, user, QByteArray(), ping).mid(4));
}
void LoopbackServer::userLeaves(const QByteArray& user) {
    behaviour_.channelUsers.removeAll(QString::fromLatin1(user));
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvLeave, 0, user, QByteArray()).mid(4));
}
void LoopbackServer::info(const QByteArray& text) {
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvInfo, 0, QByteArray(), text).mid(4));
}
void LoopbackServer::error(const QByteArray& text) {
    if (Session* s = newest()) send(*s, 0x0F, chatEvent(EvError, 0, QByteArray(), text).mid(4));
}
void LoopbackServer::ping() {
    if (Session* s = newest()) send(*s, 0x25, dword(QRandomGenerator::global()->generate()));
}
void LoopbackServer::drop() {
    if (Session* s = newest()) close(*s, "dropped");
}
void LoopbackServer::sendGarbage() {
    if (Session* s = newest()) {
        s->socket->write(QByteArray::fromHex("ff0f0200deadbeef0102030405"));
        note("GARBAGE");
    }
}
void LoopbackServer::sendRaw(const QByteArray& bytes) {
    if (Session* s = newest()) s->socket->write(bytes);
}

} // namespace talvoro::testing

namespace talvoro::testing {

void LoopbackServer::flood(int events, std::function<void(int)> done) { floodAtRate(events, 0, std::move(done)); }

void LoopbackServer::floodAtRate(int events, int perSecond, std::function<void(int)> done) {
    static const QList<QByteArray> words = {"hello", "anyone", "here", "lol", "how", "are", "you", "doing",
                                            "today", "what", "is", "the", "best", "map", "gg", "wp",
                                            "who", "wants", "to", "play", "ladder", "tonight", "?", "!"};
    delete floodTimer_;
    floodTimer_ = new QTimer();
    auto sent = std::make_shared<int>(0);
    auto random = std::make_shared<QRandomGenerator>(18);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(floodTimer_, &QTimer::timeout, floodTimer_, [this, events, perSecond, sent, random, done, since] {
        Session* s = newest();
        if (!s || *sent >= events) {
            floodTimer_->stop();
            if (done) done(*sent);
            return;
        }
        // At a rate: what is due by now. Else a bounded amount in flight:
        // as fast as the socket takes it.
        const int due = perSecond > 0 ? int(std::min<qint64>(events, since->elapsed() * perSecond / 1000)) : events;
        while (s->socket->bytesToWrite() < 256 * 1024 && *sent < due) {
            QByteArray batch;
            for (int k = 0; k < 64 && *sent < due; ++k, ++*sent) {
                const QByteArray user = "user" + QByteArray::number(random->bounded(5000));
                QByteArray text;
                const int n = 1 + int(random->bounded(12));
                for (int w = 0; w < n; ++w) text += words[int(random->bounded(words.size()))] + ' ';
                const int kind = int(random->bounded(100));
                const uint32_t id = kind < 70 ? EvTalk : kind < 80 ? EvJoin : kind < 90 ? EvLeave : EvWhisper;
                batch += chatEvent(id, 0, user, id == EvJoin ? QByteArray("RATS") : text.trimmed());
            }
            s->socket->write(batch);
        }
    });
    floodTimer_->start(perSecond > 0 ? 5 : 0);
}

} // namespace talvoro::testing

// Channel keeping: PvPGN's /kick, /ban, /unban with its texts, tempOP and
// ban lists that live only as long as the channel.
namespace talvoro::testing {

namespace {
constexpr uint32_t FlagAdmin = 0x01;
constexpr uint32_t FlagTempOp = 0x02;
constexpr uint32_t FlagOperator = 0x08;
} // namespace

void LoopbackServer::leaveChannel(Session& s) {
    if (s.channel.isEmpty()) return;
    for (Session* other : neighbours(s)) send(*other, 0x0F, chatEvent(EvLeave, 0, s.uniqueName, QByteArray()).mid(4));
    const QByteArray key = s.channel.toLower();
    bool permanent = false;
    for (const QString& p : behaviour_.permanentChannels)
        if (p.toLatin1().toLower() == key) permanent = true;
    // The robot was the last one: the channel and its ban list go.
    if (behaviour_.channelUsers.isEmpty() && !permanent) {
        channels_.remove(key);
        if (bans_.remove(key)) note("BANLIST LOST " + QString::fromLatin1(s.channel));
    }
    s.flags = 0;
}

void LoopbackServer::setRobotFlags(uint32_t flags) {
    if (Session* s = newest()) {
        s->flags = flags;
        note(QStringLiteral("FLAGS %1").arg(flags, 2, 16, QChar('0')));
        send(*s, 0x0F, chatEvent(EvUserFlags, flags, s->uniqueName, QByteArray()).mid(4));
    }
}

uint32_t LoopbackServer::robotFlags() const {
    return sessions_.empty() ? 0 : sessions_.back()->flags;
}

QStringList LoopbackServer::banList(const QByteArray& channel) const { return bans_.value(channel.toLower()); }

bool LoopbackServer::operatorCommand(Session& s, const QByteArray& cmd, const QByteArray& text) {
    auto error = [&](const QByteArray& message) {
        note("ERROR " + QString::fromLatin1(message));
        send(s, 0x0F, chatEvent(EvError, 0, QByteArray(), message).mid(4));
    };
    auto toChannel = [&](const QByteArray& message) {
        note("INFO " + QString::fromLatin1(message));
        send(s, 0x0F, chatEvent(EvInfo, 0, QByteArray(), message).mid(4));
    };
    const bool kick = cmd == "/kick", ban = cmd == "/ban", unban = cmd == "/unban";
    if (cmd == "/designate" || cmd == "/resign") {
        error("Unknown command.");
        return true;
    }
    if (!kick && !ban && !unban) return false;
    note("COMMAND " + QString::fromLatin1(text));
    const QList<QByteArray> words = text.split(' ');
    const QByteArray target = words.value(1);
    const qsizetype at = cmd.size() + 1 + target.size() + 1;
    const QByteArray reason = at < text.size() ? text.mid(at).trimmed() : QByteArray();
    const bool op = s.flags & (FlagAdmin | FlagOperator);
    if (kick && !op && !(s.flags & FlagTempOp))
        return error("You have to be at least a Channel Operator or tempOP to use this command."), true;
    if (ban && !op) return error("You have to be at least a Channel Operator to use this command."), true;
    if (unban && !op) return error("You are not a channel operator."), true;

    const QByteArray channel = s.channel.toLower();
    const QByteArray account = target.toLower().split('#').first();
    if (unban) {
        if (!bans_[channel].removeAll(QString::fromLatin1(account)))
            return error("That user is not banned."), true;
        note("UNBANNED " + QString::fromLatin1(account));
        toChannel(target + " is no longer banned from this channel.");
        return true;
    }
    QString present;
    for (const QString& u : behaviour_.channelUsers)
        if (u.toLatin1().toLower() == target.toLower()) present = u;
    if (kick && present.isEmpty())
        return error(known_.contains(target.toLower()) ? "That user is not in this channel."
                                                       : "That user is not logged in."),
               true;
    if (ban && !known_.contains(account) && !legacy_.contains(account) && !nls_.contains(account))
        return error("That user is not logged in."), true;
    const uint32_t theirs = userFlags_.value(target.toLower());
    if (theirs & FlagAdmin) return error(kick ? "You cannot kick administrators." : "You cannot ban administrators."), true;
    if (theirs & FlagOperator) return error(kick ? "You cannot kick operators." : "You cannot ban operators."), true;
    const QByteArray by = " by " + s.uniqueName + (reason.isEmpty() ? QByteArray(".") : " (" + reason + ").");
    if (ban) {
        if (!bans_[channel].contains(QString::fromLatin1(account))) bans_[channel].append(QString::fromLatin1(account));
        note("BANNED " + QString::fromLatin1(account) + " in " + QString::fromLatin1(s.channel));
        toChannel(target + " has been banned" + by);
    } else {
        note("KICKED " + present);
        toChannel(present.toLatin1() + " has been kicked" + by);
    }
    if (!present.isEmpty()) {
        // Off to The Void, with an ordinary leave.
        behaviour_.channelUsers.removeAll(present);
        send(s, 0x0F, chatEvent(EvLeave, 0, present.toLatin1(), QByteArray()).mid(4));
    }
    return true;
}

} // namespace talvoro::testing
