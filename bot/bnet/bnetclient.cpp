#include "bnetclient.h"

#include "bnetcolors.h"
#include "serveraddress.h"

#include <QCoreApplication>

#include <algorithm>

namespace talvoro {

using namespace bnetcolor;

BnetClient::BnetClient(RobotContext& context, LogonLibrary& library, SocketFactory sockets)
    : context_(context), library_(library), socketFactory_(std::move(sockets)), packets_(this) {}

BnetClient::~BnetClient() {
    // The logon objects belong to the library; hand them back.
    for (int i = 0; i < context_.connections.size(); ++i)
        if (context_.connections[uint16_t(i)].NlsHandle) ReleaseNls(uint16_t(i));
}

BnetSocket* BnetClient::socket(uint16_t index) {
    if (!valid(index)) return nullptr;
    if (sockets_.size() <= index) sockets_.resize(size_t(index) + 1);
    auto& s = sockets_[index];
    if (!s && socketFactory_) {
        s = socketFactory_();
        if (s) {
            SocketEvents ev;
            ev.onConnect = [this, index] { OnSocketConnect(index); };
            ev.onDataArrival = [this, index] { OnDataArrival(index); };
            ev.onClose = [this, index] { OnSocketClose(index); };
            ev.onError = [this, index](int, const QString& description) { OnSocketError(index, description); };
            ev.onNoAnswer = [this, index](int silent) { OnLinkSilent(index, silent); };
            s->setEvents(std::move(ev));
        }
    }
    return s.get();
}

LinkWatch* BnetClient::watch(uint16_t index) {
    if (!valid(index)) return nullptr;
    if (watches_.size() <= index) watches_.resize(size_t(index) + 1);
    auto& w = watches_[index];
    if (!w) {
        LinkWatch::Hooks hooks;
        // Framed here rather than in the shared builder: it may fire between any two events.
        hooks.sendNull = [this, index] {
            return valid(index) && record(index).LoggedOn && writeRaw(index, QByteArray("\xFF\x00\x04\x00", 4));
        };
        hooks.silent = [this, index](int silent) { OnLinkSilent(index, silent); };
        w = std::make_unique<LinkWatch>(context_.ticks, context_.timers, std::move(hooks));
    }
    return w.get();
}

bool BnetClient::writeRaw(uint16_t index, const QByteArray& bytes) {
    BnetSocket* s = socket(index);
    if (!s || !s->isConnected() || !s->write(bytes)) return false;
    if (LinkWatch* w = watch(index)) w->sent();
    return true;
}

bool BnetClient::writePacket(uint16_t index, const QByteArray& bytes) {
    return writeRaw(index, bytes);
}

void BnetClient::OpenConnection(uint16_t index) {
    if (!valid(index)) return;
    opening_ = true;
    CloseConnection(index);
    opening_ = false;
    fade("[BOT] Connecting socket...", Sent);
    if (established_.size() <= index) established_.resize(size_t(index) + 1);
    established_[index] = false;
    const ServerAddress address = ServerAddress::parse(record(index).Server);
    BnetSocket* s = socket(index);
    if (s) s->setLinkSettings(context_.settings.link);
    if (!s || !s->connectToHost(address.host, address.port))
        OnSocketError(index, address.host.trimmed().isEmpty() ? QStringLiteral("no server is set (Server= in Config.ini)")
                             : address.port == 0 ? QStringLiteral("the port is not a number from 1 to 65535")
                                                 : QStringLiteral("the connection could not be started"));
}

void BnetClient::CloseConnection(uint16_t index) {
    if (!valid(index)) return;
    fade("[BOT] Socket closed.", Fault);
    record(index).ReceiveBuffer.clear();
    ReleaseNls(index);
    record(index).ClientToken = 0;
    record(index).ServerToken = 0;
    if (BnetSocket* s = socket(index)) s->close();
    if (LinkWatch* w = watch(index)) w->stop();
    record(index).LoggedOn = false;
    ++closes_;
    if (hooks.onConnectionClosed) hooks.onConnectionClosed(index);
    if (!opening_ && hooks.onClosed) hooks.onClosed(index);
}

void BnetClient::OnSocketConnect(uint16_t index) {
    if (!valid(index)) return;
    if (established_.size() <= index) established_.resize(size_t(index) + 1);
    established_[index] = true;
    fade("[BOT] Socket connected.", Done);
    if (LinkWatch* w = watch(index)) w->start(context_.settings.link);
    try {
        StartLogon(index);
    } catch (...) {
        // A failed logon start ends the handler; the connection stays open.
        packets_.Clear(); // nothing half built may reach a later packet
    }
}

void BnetClient::OnSocketClose(uint16_t index) {
    if (!valid(index)) return;
    // What came before the close is handled first, as it came; a handler
    // that closed the connection itself has said all there is to say.
    const uint64_t closes = closes_;
    receive(index, false);
    if (closes_ != closes) return;
    fade("[BOT] Connection was closed forcefully!", Fault);
    CloseConnection(index);
}

void BnetClient::OnSocketError(uint16_t index, const QString& description) {
    if (!valid(index)) return;
    if (index < established_.size() && established_[index]) return OnSocketClose(index);
    // Never connected: the server refused the connection or was not reached.
    const QString why = description.trimmed().isEmpty() ? QStringLiteral("no connection") : description.trimmed();
    const ServerAddress address = ServerAddress::parse(record(index).Server);
    const QString where = address.host.trimmed().isEmpty() ? QStringLiteral("the server")
                          : address.port == 0             ? address.host.trimmed()
                                                          : QStringLiteral("%1 port %2").arg(address.host.trimmed()).arg(address.port);
    fade(QStringLiteral("[BOT] Could not connect to %1: %2.").arg(where, why), Fault);
    CloseConnection(index);
}

void BnetClient::OnLinkSilent(uint16_t index, int silentSeconds) {
    if (!valid(index)) return;
    const uint64_t closes = closes_;
    receive(index, false);
    if (closes_ != closes) return;
    fade(QStringLiteral("[BOT] No answer from the server for %1 s; the link is given up.").arg(silentSeconds),
         Fault);
    CloseConnection(index);
}

void BnetClient::OnDataArrival(uint16_t index) {
    // With a slice scheduled, the new bytes simply wait their turn behind it.
    if (std::find(slicesDue_.begin(), slicesDue_.end(), index) != slicesDue_.end()) return;
    receive(index, true);
}

void BnetClient::scheduleSlice(uint16_t index) {
    if (std::find(slicesDue_.begin(), slicesDue_.end(), index) == slicesDue_.end())
        slicesDue_.push_back(index);
    if (!sliceTimer_) {
        sliceTimer_ = context_.timers.createTimer();
        sliceTimer_->setInterval(0);
        sliceTimer_->setCallback([this] {
            sliceTimer_->stop();
            std::vector<uint16_t> due;
            due.swap(slicesDue_);
            for (const uint16_t i : due) receive(i, true);
        });
    }
    if (!sliceTimer_->isActive()) sliceTimer_->start();
}

void BnetClient::receive(uint16_t index, bool bounded) {
    const uint32_t started = context_.ticks.tickCount();
    for (int handledCount = 0;; ++handledCount) {
        // Handlers may close the connection or resize the table: look the
        // record up again on every turn.
        if (!valid(index)) return;
        BnetSocket* s = socket(index);
        if (!s) return;
        QByteArray& buffer = record(index).ReceiveBuffer;
        int length = buffer.size() >= 4 ? (uint8_t(buffer[2]) | (uint8_t(buffer[3]) << 8)) : 0;
        if (buffer.size() >= 4 && length < 4) {
            fade(QStringLiteral("[BOT] Received a packet length of %1 bytes, the stream is corrupt.")
                     .arg(length),
                 Fault);
            CloseConnection(index);
            return;
        }
        if (buffer.size() < 4 || buffer.size() < length) {
            // Not a whole packet yet: take more off the socket, a bounded amount.
            const QByteArray more = s->read(kReadAhead);
            if (more.isEmpty()) return; // wait for the next arrival
            if (LinkWatch* w = watch(index)) w->received();
            buffer += more;
            --handledCount;
            continue;
        }
        if (bounded && (handledCount >= kSlicePackets ||
                        ticksSince(context_.ticks.tickCount(), started) >= kSliceMs)) {
            scheduleSlice(index);
            return;
        }
        const QByteArray packet = buffer.left(length);
        const uint8_t id = uint8_t(packet[1]);
        bool handled = false;
        try {
            handled = DispatchPacket(packet, index, id);
        } catch (...) {
            handled = false;
            packets_.Clear();
        }
        // Dropped either way, so one bad packet cannot stall the stream.
        if (!handled)
            fade(QStringLiteral("[BOT] Packet &H%1 could not be handled and was dropped.")
                     .arg(QString::number(id, 16).toUpper()),
                 Fault);
        if (!valid(index)) return;
        QByteArray& after = record(index).ReceiveBuffer;
        if (after.size() >= length)
            after.remove(0, length);
        else
            after.clear();
    }
}

bool BnetClient::DispatchPacket(const QByteArray& packet, uint16_t index, uint8_t id) {
    if (!valid(index)) return false;
    switch (id) {
    case 0x00:
        packets_.sendPacket(0x00, index);
        return true;
    case 0x0A:
        return OnEnterChat(packet, index);
    case 0x0F:
        if (hooks.onChatEvent) hooks.onChatEvent(packet, index);
        return true;
    case 0x25:
        // Pings are echoed only once in chat; the logon sends its own.
        if (record(index).LoggedOn) writeRaw(index, packet);
        return true;
    case 0x3A:
        return OnLogonResponse2(packet, index);
    case 0x3D:
        return OnCreateAccount2(packet, index);
    case 0x50:
        return OnAuthInfo(packet, index);
    case 0x52:
        return OnAccountCreate(packet, index);
    case 0x53:
        return OnAccountLogon(packet, index);
    case 0x54:
        return OnAccountLogonProof(packet, index);
    default:
        // Ids without a handler here go up, or are skipped.
        return hooks.onOtherPacket ? hooks.onOtherPacket(packet, index, id) : true;
    }
}

} // namespace talvoro
