// A scripted socket, a logon library with fixed answers and a harness that
// wires them to a BnetClient with recording console and settings.
#pragma once

#include "bnetclient.h"

#include "fakes.h"
#include "manualclock.h"

#include <QList>
#include <memory>

namespace talvoro::testing {

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

class FakeSocket : public BnetSocket {
public:
    void setEvents(SocketEvents e) override { events = std::move(e); }
    bool connectToHost(const QString& h, uint16_t p) override {
        host = h;
        port = p;
        ++connects;
        connected = false;
        return !h.isEmpty() && p != 0;
    }
    bool write(const QByteArray& bytes) override {
        if (!connected) return false;
        writes.append(bytes);
        return true;
    }
    QByteArray readAll() override {
        QByteArray out;
        out.swap(pending);
        return out;
    }
    void close() override {
        connected = false;
        ++closes;
    }
    bool isConnected() const override { return connected; }

    // What the peer does.
    void accept() {
        connected = true;
        events.onConnect();
    }
    void deliver(const QByteArray& bytes) {
        pending += bytes;
        events.onDataArrival();
    }
    void peerClose() {
        connected = false;
        events.onClose();
    }
    void fail() {
        connected = false;
        events.onError(10061, "refused");
    }

    // Written packets with this id (whole packets, header included).
    QList<QByteArray> sent(uint8_t id) const {
        QList<QByteArray> out;
        for (const QByteArray& w : writes)
            if (w.size() >= 4 && uint8_t(w[0]) == 0xFF && uint8_t(w[1]) == id) out.append(w);
        return out;
    }
    QList<int> sentIds() const {
        QList<int> out;
        for (const QByteArray& w : writes) out.append(w.size() >= 4 ? uint8_t(w[1]) : -1);
        return out;
    }

    SocketEvents events;
    QString host;
    uint16_t port = 0;
    int connects = 0;
    int closes = 0;
    bool connected = false;
    QByteArray pending;
    QList<QByteArray> writes;
};

class FakeLogon : public LogonLibrary {
public:
    bool loaded() override { return present; }
    QString versionString() override { return present ? "1.4.0" : QString(); }
    QByteArray hashPassword(const QByteArray& pw) override {
        hashed.append(pw);
        return hex("00112233445566778899aabbccddeeff00000000");
    }
    QByteArray doubleHashPassword(const QByteArray& pw, uint32_t ct, uint32_t st) override {
        doubleHashed.append(pw);
        tokens.append({ct, st});
        return hex("a0a1a2a3a4a5a6a7a8a9000000000000b0b1b2b3");
    }
    void* nlsInit(const QByteArray&, const QByteArray&) override {
        ++inits;
        if (failInit) return nullptr;
        return &handleStorage[live++ % 4];
    }
    QByteArray nlsGetA(void* nls) override {
        aHandles.append(nls);
        return QByteArray(32, 'A');
    }
    QByteArray nlsGetM1(void*, const QByteArray& B, const QByteArray& salt) override {
        lastB = B;
        lastSalt = salt;
        return QByteArray(20, 'M');
    }
    unsigned long nlsAccountCreate(void*, QByteArray& buffer) override {
        if (failCreate) return 0;
        buffer.fill('C');
        return (unsigned long)buffer.size();
    }
    void nlsFree(void* nls) override { freed.append(nls); }

    bool present = true;
    bool failInit = false;
    bool failCreate = false;
    int inits = 0;
    int live = 0;
    int handleStorage[4] = {};
    QList<QByteArray> hashed, doubleHashed;
    QList<QPair<uint32_t, uint32_t>> tokens;
    QList<void*> aHandles, freed;
    QByteArray lastB, lastSalt;
};

// The shared robot state a client works on: recording console, settings in
// memory, one connection record.
struct RobotParts {
    RobotParts() {
        store.writeSetting("Versions", "STARVerbyte", "D3");
        store.writeSetting("Versions", "W2BNVerbyte", "4F");
        store.writeSetting("Versions", "D2DVVerbyte", "0E");
        store.writeSetting("Versions", "WAR3Verbyte", "1A");
        store.writeSetting("Talvoro", "Home", "Op Talvoro");
        auto& r = connections[0];
        r.Username = "Talvoro";
        r.Client = "RATS";
    }
    MemorySettings store;
    Settings settings;
    RecordingConsole console;
    Connections connections;
    RecordingView view;
    ManualClock clock;
    RobotContext context{store, settings, console, connections, view, clock, clock, QString()};
};

// A client on a fake socket with recording console and in-memory settings.
struct Harness : RobotParts {
    explicit Harness(const QByteArray& client = "RATS") {
        auto& r = connections[0];
        r.Server = "bnet.example";
        r.Client = client;
        r.Password = "secret";
        client_.hooks.yieldToEventLoop = [this] {
            ++yields;
            if (duringYield) duringYield();
        };
        client_.hooks.onChatEvent = [this](const QByteArray& p, uint16_t) { chatEvents.append(p); };
        client_.hooks.onLegacyChatEntered = [this](uint16_t) { ++legacyEntered; };
    }

    ConnectionRecord& record() { return connections[0]; }
    BnetClient& client() { return client_; }
    FakeSocket& socket() { return *socket_; }

    // Connect and accept, then forget what the logon start wrote and printed.
    void connected() {
        client_.OpenConnection(0);
        socket_->accept();
    }

    FakeLogon logon;
    FakeSocket* socket_ = nullptr;
    int yields = 0;
    int legacyEntered = 0;
    std::function<void()> duringYield;
    QList<QByteArray> chatEvents;

private:
    BnetClient client_{context, logon, [this] {
                           auto s = std::make_unique<FakeSocket>();
                           socket_ = s.get();
                           return s;
                       }};
};

} // namespace talvoro::testing
