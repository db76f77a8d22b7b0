// The Discord network against the loopback Discord peer: sockets and
// requests on the real event loop, every wait of the network (heartbeats,
// back-off, rate limits) on a manual clock the test moves.
#pragma once

#include "discordnetwork.h"
#include "discordpeer.h"
#include "manualclock.h"
#include "waitfor.h"

#include <QJsonArray>
#include <memory>

namespace talvoro::bridge::testing {

struct NetworkRig {
    talvoro::testing::DiscordPeer peer;
    talvoro::testing::ManualClock clock;
    std::unique_ptr<DiscordNetwork> net;
    QList<RemoteLine> heard;
    QList<QPair<NetState, QString>> states;
    QStringList notes;

    explicit NetworkRig(talvoro::testing::DiscordPeer::Options options = {}, const QString& token = {})
        : peer(options) {
        peer.start();
        DiscordConfig config;
        config.channelId = options.channelId;
        config.token = token.isEmpty() ? options.token : token;
        config.api = peer.api();
        net = std::make_unique<DiscordNetwork>(config, clock, clock, [] { return 0.5; });
        net->heard = [this](const RemoteLine& line) { heard << line; };
        net->stateChanged = [this](NetState s, const QString& why) { states.append({s, why}); };
        net->note = [this](const QString& line) { notes << line; };
    }
    ~NetworkRig() { net.reset(); }

    bool up() { return talvoro::testing::waitFor([this] { return net->state() == NetState::Up && peer.ready(); }); }
    bool startUp() {
        net->start();
        return up();
    }
    bool heardText(const QString& text) {
        return talvoro::testing::waitFor([&] {
            for (const RemoteLine& l : heard)
                if (l.text == text) return true;
            return false;
        });
    }
    // Everything the network said anywhere an operator could read it.
    QStringList shown() const {
        QStringList all = notes;
        for (const auto& s : states) all << s.second;
        all << net->detail();
        return all;
    }
    // The first beat comes at half the interval (the rig's jitter), then every interval.
    int firstBeatMs() const { return peer.options().heartbeatMs / 2; }
};

} // namespace talvoro::bridge::testing
