// The keeper for users of the bridged networks: commands from Discord users
// the operator ranked, "seen" for everyone there, and what the bridge asks
// before it relays a line (banned users, banned phrases).
#include "keeper.h"

#include "conversation.h"
#include "names.h"

#include <algorithm>

namespace talvoro::keeper {

bool Keeper::isBridgeKey(const QString& key) {
    return key.startsWith(QLatin1String("discord:")) || key.startsWith(QLatin1String("irc:"));
}

int Keeper::bridgeRank(const QString& network, const QString& id) const {
    if (network.isEmpty() || id.isEmpty())
        return 0;
    // Only the exact entry: a mask never ranks a bridged user, and a banned one has no rank.
    const QString key = network.toLower() + QLatin1Char(':') + id;
    const QDateTime at = now();
    const QString chan = store::normalizeName(channel_);
    int rank = 0;
    for (const store::UserEntry& e : users_.entries()) {
        if (e.name != key || store::isExpired(e, at) || !store::coversChannel(e, chan))
            continue;
        if (e.flags.contains('B'))
            return 0;
        rank = std::max(rank, e.rank);
    }
    return std::min(rank, store::UserList::kMaxRank);
}

bool Keeper::bridgeCommand(const BridgeCaller& caller, const QString& command) {
    const QString word = command.section(QLatin1Char(' '), 0, 0).toLower();
    if (word.isEmpty() || caller.id.isEmpty())
        return false;
    Caller c;
    c.via = Via::Bridge;
    c.network = caller.network;
    c.key = caller.network.toLower() + QLatin1Char(':') + caller.id;
    c.name.shown = caller.name;
    c.rank = caller.authenticated ? bridgeRank(caller.network, caller.id) : 0;
    if (word == QLatin1String("seen")) {
        // Reading the channel's memory needs no rank there (it needs rank 1 here: the same table).
        c.rank = std::max(c.rank, 1);
    } else if (c.rank <= 0 && !external_.openToAll(word)) {
        return false; // ordinary talk from someone without a rank
    }
    return run(c, command, talk_.queue.wire(command));
}

bool Keeper::barred(const ChatName& name) const {
    const store::Standing s = standing(name);
    return s.banned && !s.safe && !s.master;
}

QString Keeper::bannedPhrase(const QString& text) const {
    const QString chan = store::normalizeName(channel_);
    for (const store::PhraseBan& p : phrases_) {
        if (!p.channel.isEmpty() && p.channel != chan)
            continue;
        if (!p.phrase.isEmpty() && text.contains(p.phrase, Qt::CaseInsensitive))
            return p.phrase;
    }
    return {};
}

} // namespace talvoro::keeper
