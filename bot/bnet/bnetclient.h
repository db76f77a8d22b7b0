// The Battle.net client of the robot: the socket of each connection index,
// opening and tearing down the connection, cutting received bytes into
// packets, routing them by id, and the logon from the protocol byte to chat
// (legacy password logon and NLS logon, with account creation).
//
// Owned by the composition root for the life of the program. It keeps
// references to the shared RobotContext (connection table, console,
// settings) and the LogonLibrary, which must outlive it, and owns the one
// shared PacketBuffer and the sockets. Everything runs on the UI thread;
// StartLogon lets pending events run once, through hooks.yieldToEventLoop.
#pragma once

#include "bnetsocket.h"
#include "linkwatch.h"
#include "logonlibrary.h"
#include "packetbuffer.h"

#include "../core/robotcontext.h"

#include <functional>
#include <memory>
#include <vector>

namespace talvoro {

// What the logon and dispatch call outside this layer.
struct BnetHooks {
    // Every complete SID_CHATEVENT packet (header included).
    std::function<void(const QByteArray& packet, uint16_t index)> onChatEvent;
    // The legacy logon has sent enter-chat and join: the conversation starts
    // its timer and frees its focus. The NLS logon does not call it.
    std::function<void(uint16_t index)> onLegacyChatEntered;
    // For reconnecting. onClosed follows every CloseConnection except the one
    // OpenConnection makes before it connects; onLoggedOn follows the
    // enter-chat reply; onLogonRefused comes before the close (or instead of
    // it where the connection is left open) when another try cannot help,
    // with a short lower-case reason.
    std::function<void(uint16_t index)> onClosed;
    std::function<void(uint16_t index)> onLoggedOn;
    std::function<void(uint16_t index, const QString& why)> onLogonRefused;

    // Every other complete packet (header included) that the client does not
    // handle itself: the clan, friends and profile packets go up this way.
    // False when it could not be read (the packet is then reported dropped).
    std::function<bool(const QByteArray& packet, uint16_t index, uint8_t id)> onOtherPacket;

    // Lets pending events run once; QCoreApplication::processEvents when unset.
    std::function<void()> yieldToEventLoop;
    // The connection was torn down (CloseConnection has done its steps).
    std::function<void(uint16_t index)> onConnectionClosed;
};

class BnetClient : public PacketSink {
public:
    using SocketFactory = std::function<std::unique_ptr<BnetSocket>()>;

    BnetClient(RobotContext& context, LogonLibrary& library, SocketFactory sockets);
    ~BnetClient() override;
    BnetClient(const BnetClient&) = delete;
    BnetClient& operator=(const BnetClient&) = delete;

    BnetHooks hooks;

    PacketBuffer& packetBuffer() { return packets_; }

    // Menu actions (Connect / Disconnect) act on connection 0.
    void openConnection() { OpenConnection(0); }
    void closeConnection() { CloseConnection(0); }

    // Connections
    void OpenConnection(uint16_t index);
    void CloseConnection(uint16_t index);
    void OnSocketConnect(uint16_t index);
    void OnSocketClose(uint16_t index);
    // A socket error; before the connection was made, the server was
    // refused or not reached, and `description` says how.
    void OnSocketError(uint16_t index, const QString& description = {});
    // The server stopped answering (the socket's give-up time, or nothing
    // received for [Stored] LinkTimeout): one line says so, then the close.
    void OnLinkSilent(uint16_t index, int silentSeconds);

    // Receive framing and dispatch. DispatchPacket returns false when the
    // packet could not be handled (too short for its fields, unexpected).
    // Received bytes are handled in slices of at most kSlicePackets packets
    // or kSliceMs milliseconds; between slices the event loop runs, and the
    // next slice carries on where the last one stopped.
    void OnDataArrival(uint16_t index);
    bool DispatchPacket(const QByteArray& packet, uint16_t index, uint8_t id);

    // Logon
    void StartLogon(uint16_t index);
    bool OnAuthInfo(const QByteArray& packet, uint16_t index);
    bool OnLogonResponse2(const QByteArray& packet, uint16_t index);
    bool OnCreateAccount2(const QByteArray& packet, uint16_t index);
    bool OnAccountLogon(const QByteArray& packet, uint16_t index);
    bool OnAccountCreate(const QByteArray& packet, uint16_t index);
    bool OnAccountLogonProof(const QByteArray& packet, uint16_t index);
    bool OnEnterChat(const QByteArray& packet, uint16_t index);
    void SendLogon(uint16_t index);
    void SendCreateAccount(uint16_t index);
    void EnterChat(uint16_t index);
    void StartNlsLogon(uint16_t index);
    void CreateNlsAccount(uint16_t index);
    void EnterChatNls(uint16_t index);
    void ReleaseNls(uint16_t index);
    QString GetBncsutilVersion();

    // The socket's send-data operation, for bytes that are not built packets.
    bool writeRaw(uint16_t index, const QByteArray& bytes);
    bool writePacket(uint16_t index, const QByteArray& bytes) override;

    static constexpr int kSlicePackets = 128;
    static constexpr uint32_t kSliceMs = 8;
    static constexpr qint64 kReadAhead = 64 * 1024; // bytes taken off the socket at a time

    // [Versions] key of a product code, empty for a code without one.
    static QString versionKey(const QByteArray& client);
    static bool isNlsClient(const QByteArray& client);

private:
    BnetSocket* socket(uint16_t index);
    LinkWatch* watch(uint16_t index);
    bool valid(uint16_t index) const { return index < context_.connections.size(); }
    ConnectionRecord& record(uint16_t index) { return context_.connections[index]; }
    bool sendAuthInfo(uint16_t index);
    // False (said, refused and closed) when the account would be made with
    // an empty password.
    bool mayCreateAccount(uint16_t index);
    // [Talvoro] Home in the wire's encoding: the channel joined on every client code.
    QByteArray homeChannel(uint16_t index);
    // Cuts and dispatches received packets; `bounded` stops after one slice
    // and schedules the rest.
    void receive(uint16_t index, bool bounded);
    void scheduleSlice(uint16_t index);
    bool libraryReady();
    void fade(const QString& text, const Rgb& c) { context_.console.writeFadeLine(text, c.r, c.g, c.b); }
    void refused(uint16_t index, const QString& why) {
        if (hooks.onLogonRefused) hooks.onLogonRefused(index, why);
    }

    RobotContext& context_;
    LogonLibrary& library_;
    bool opening_ = false; // OpenConnection's own close is no loss
    SocketFactory socketFactory_;
    PacketBuffer packets_;
    std::vector<std::unique_ptr<BnetSocket>> sockets_;
    std::vector<std::unique_ptr<LinkWatch>> watches_;
    std::unique_ptr<Timer> sliceTimer_; // runs the next slice on a later turn
    std::vector<uint16_t> slicesDue_;   // connections with a slice scheduled
    uint64_t closes_ = 0;               // CloseConnection calls so far
    std::vector<bool> established_;     // the socket connected since OpenConnection
};

} // namespace talvoro
