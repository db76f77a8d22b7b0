#include "bridge.h"

#include "clock.h"
#include "codepage.h"
#include "keeper.h"
#include "relaytext.h"
#include "userflags.h"

namespace talvoro::bridge {

namespace {

const Rgb kProgress{120, 220, 120};
const Rgb kStep{220, 220, 120};
const Rgb kFault{255, 100, 100};

QString tag(const QString& network) { return QLatin1Char('[') + network.toUpper() + QStringLiteral("] "); }

} // namespace

QString netStateName(NetState state) {
    switch (state) {
    case NetState::Off: return QStringLiteral("off");
    case NetState::Connecting: return QStringLiteral("connecting");
    case NetState::Up: return QStringLiteral("up");
    case NetState::Waiting: return QStringLiteral("waiting");
    case NetState::Refused: return QStringLiteral("refused");
    }
    return QStringLiteral("off");
}

Bridge::Bridge(RobotPort& port, TimerFactory& timers, BridgeOptions options)
    : port_(port), options_(std::move(options)), flush_(timers.createTimer()), drops_(timers.createTimer()) {
    if (!options_.wire) options_.wire = [](const QString& t) { return t.toUtf8(); };
    if (!options_.longestLine) options_.longestLine = [] { return 200; };
    if (options_.share < 1) options_.share = 1;
    flush_->setInterval(0);
    flush_->setCallback([this] { flush(); });
    drops_->setInterval(kDropCheckMs);
    drops_->setCallback([this] { checkDrops(); });
}

Bridge::~Bridge() {
    if (started_) port_.removeObserver(this);
    if (keeper::Keeper* k = port_.keeper()) k->bridgeAnswer = nullptr;
    for (Slot& s : slots_)
        if (s.client) {
            s.client->stateChanged = nullptr; // stopping is no news
            s.client->stop();
        }
}

void Bridge::add(NetworkSetup setup) {
    Slot s;
    s.network = setup.network;
    s.enabled = setup.enabled;
    s.joins = setup.joins;
    s.client = std::move(setup.client);
    s.lastError = setup.refused;
    slots_.push_back(std::move(s));
    wire(qsizetype(slots_.size()) - 1);
    if (!setup.refused.isEmpty())
        consoleLine(tag(setup.network) + QStringLiteral("Refused: %1.").arg(setup.refused), kFault);
    if (started_ && slots_.back().client) slots_.back().client->start();
}

bool Bridge::anyEnabled() const {
    for (const Slot& s : slots_)
        if (s.enabled) return true;
    return false;
}

void Bridge::wire(qsizetype index) {
    BridgeNetwork* c = slots_[size_t(index)].client.get();
    if (!c) return;
    c->heard = [this, index](const RemoteLine& line) { heard(index, line); };
    c->presence = [this, index](const QString& who, bool joined) {
        Slot& s = slots_[size_t(index)];
        if (!s.joins || !port_.loggedOn()) return;
        const QString name = plainLine(who).left(kLongestName);
        if (name.isEmpty()) return;
        const QString line = (joined ? QStringLiteral("-> %1 joined %2") : QStringLiteral("<- %1 left %2"))
                                 .arg(name, networkTitle(s.network));
        if (port_.queueLine(line, {s.owner(), options_.share}) != QueueVerdict::Queued) {
            ++s.notRelayed;
            ++s.notRelayedUnsaid;
            if (!drops_->isActive()) drops_->start();
        }
    };
    c->stateChanged = [this, index](NetState state, const QString& why) { stateChanged(index, state, why); };
    c->note = [this, index](const QString& line) {
        consoleLine(tag(slots_[size_t(index)].network) + line, kStep);
    };
}

void Bridge::start() {
    if (started_) return;
    started_ = true;
    const RobotStatus st = port_.status();
    if (st.loggedOn) robot_ = st.account;
    channel_ = st.channel;
    port_.addObserver(this);
    for (Slot& s : slots_)
        if (s.client) s.client->start();
}

Bridge::Slot* Bridge::slot(const QString& network) {
    for (Slot& s : slots_)
        if (s.network.compare(network, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

BridgeNetwork* Bridge::network(const QString& name) {
    Slot* s = slot(name);
    return s ? s->client.get() : nullptr;
}

QString Bridge::robotName() {
    if (robot_.isEmpty()) robot_ = port_.status().account;
    return robot_;
}

void Bridge::consoleLine(const QString& text, Rgb color) { port_.note(text, color); }

void Bridge::stateChanged(qsizetype index, NetState state, const QString& why) {
    Slot& s = slots_[size_t(index)];
    const QString t = tag(s.network);
    const QString where = s.client ? s.client->detail() : QString();
    switch (state) {
    case NetState::Connecting:
        consoleLine(t + QStringLiteral("Connecting: %1.").arg(where), kStep);
        break;
    case NetState::Up:
        consoleLine(t + QStringLiteral("Connected: %1.").arg(where), kProgress);
        break;
    case NetState::Waiting:
        s.lastError = why;
        consoleLine(t + QStringLiteral("Disconnected: %1.").arg(why.isEmpty() ? QStringLiteral("link lost") : why),
                    kFault);
        break;
    case NetState::Refused:
        s.lastError = why;
        consoleLine(t + QStringLiteral("Refused: %1. Not trying again until the settings are reloaded.").arg(why),
                    kFault);
        break;
    case NetState::Off:
        break;
    }
}

// ---- in: from a network into the home channel -------------------------------------------

void Bridge::heard(qsizetype index, const RemoteLine& line) {
    // The bridge's own lines and other bots' never come back: no loops between relays.
    if (line.fromSelf || line.fromBot) return;
    const QStringList lines = textLines(line.text);
    if (lines.isEmpty()) return;
    Slot& s = slots_[size_t(index)];
    if (heardLine) heardLine(BridgeLine{s.network, plainLine(line.author).left(kLongestName), lines.join(QLatin1Char('\n')), line.emote});
    if (!line.emote && command(index, line)) return;
    relayIn(index, line);
}

bool Bridge::command(qsizetype index, const RemoteLine& line) {
    const QString& trigger = options_.trigger;
    const QString first = textLines(line.text).value(0);
    if (trigger.isEmpty() || !first.startsWith(trigger)) return false;
    const QString rest = first.mid(trigger.size()).trimmed();
    const QString word = rest.section(QLatin1Char(' '), 0, 0).toLower();
    if (word == QLatin1String("who")) {
        notice(index, whoLine());
        return true;
    }
    Slot& s = slots_[size_t(index)];
    keeper::Keeper* keeper = port_.keeper();
    if (!keeper) {
        if (word != QLatin1String("seen")) return false;
        notice(index, QStringLiteral("Seen needs the channel keeper, which is off here."));
        return true;
    }
    keeper->bridgeAnswer = [this](const QString& network, const QString& text) {
        for (qsizetype i = 0; i < qsizetype(slots_.size()); ++i)
            if (slots_[size_t(i)].network == network) notice(i, text);
    };
    keeper::Keeper::BridgeCaller caller;
    caller.network = s.network;
    caller.id = line.authorId;
    caller.name = plainLine(line.author).left(kLongestName);
    caller.authenticated = s.client && s.client->idsAuthenticated();
    if (!keeper->bridgeCommand(caller, rest)) return false;
    if (word != QLatin1String("seen"))
        consoleLine(tag(s.network) + QStringLiteral("%1 (%2:%3) gave the command: %4")
                                         .arg(caller.name, s.network, caller.id, rest.left(120)),
                    kStep);
    return true;
}

void Bridge::relayIn(qsizetype index, const RemoteLine& line) {
    Slot& s = slots_[size_t(index)];
    const QStringList lines = textLines(line.text);
    if (keeper::Keeper* keeper = port_.keeper()) {
        for (const QString& l : lines)
            if (!keeper->bannedPhrase(l).isEmpty()) {
                consoleLine(tag(s.network) + QStringLiteral("Not relayed: a line from %1 holds a banned phrase.")
                                                 .arg(plainLine(line.author).left(kLongestName)),
                            kFault);
                return;
            }
    }
    if (!port_.loggedOn() || port_.queuedBy(s.owner()) >= options_.share) {
        // No room: counted without cutting a line (a flood costs the robot next to nothing).
        s.notRelayed += lines.size();
        s.notRelayedUnsaid += lines.size();
        if (!drops_->isActive()) drops_->start();
        return;
    }
    const int longest = options_.longestLine();
    bool refused = false;
    for (const QString& text : lines) {
        for (const QString& piece :
             channelLines(line.author, text, line.emote, longest, kSendBoxMaxLength, options_.wire)) {
            if (!refused) {
                // Noted before it is queued: an idle queue says it at once.
                Pending p;
                p.expected = decodeWire(options_.wire(piece));
                p.origin = index;
                p.who = plainLine(line.author).left(kLongestName);
                p.text = text;
                p.emote = line.emote;
                pending_.append(p);
                const qsizetype at = pending_.size() - 1;
                const QueueVerdict verdict = port_.queueLine(piece, {s.owner(), options_.share});
                if (verdict == QueueVerdict::Queued) {
                    ++s.relayedIn;
                    while (pending_.size() > kPendingMax) pending_.removeFirst();
                    continue;
                }
                if (at < pending_.size() && pending_[at].expected == p.expected) pending_.removeAt(at);
            }
            // Once one line did not fit, the rest of the message waits for nothing.
            refused = true;
            ++s.notRelayed;
            ++s.notRelayedUnsaid;
        }
    }
    if (refused && !drops_->isActive()) drops_->start();
}

void Bridge::checkDrops() {
    bool waiting = false;
    for (qsizetype i = 0; i < qsizetype(slots_.size()); ++i) {
        Slot& s = slots_[size_t(i)];
        if (s.notRelayedUnsaid == 0) continue;
        // Said once the backlog is over, not once per line.
        if (port_.loggedOn() && port_.queuedBy(s.owner()) >= options_.share) {
            waiting = true;
            continue;
        }
        // Off line: said once; what comes after is said when the robot is back.
        if (!port_.loggedOn()) {
            if (s.offlineSaid) continue;
            s.offlineSaid = true;
        }
        const QString text = notRelayedNotice(s.notRelayedUnsaid, s.network);
        s.notRelayedUnsaid = 0;
        consoleLine(tag(s.network) + text + QLatin1Char('.'), kFault);
        notice(i, text + (port_.loggedOn() ? QStringLiteral(".") : QStringLiteral(": the robot is not in its channel.")));
    }
    if (!waiting) drops_->stop();
}

// ---- out: from the home channel to the networks -----------------------------------------

void Bridge::chatEvent(const ChatEvent& event) {
    if (event.index != 0) return;
    const ChatEventKind kind = event.kind();
    if (kind == ChatEventKind::Channel) {
        channel_ = event.text;
        return;
    }
    if (kind != ChatEventKind::Talk && kind != ChatEventKind::Emote && kind != ChatEventKind::Join &&
        kind != ChatEventKind::Leave)
        return;
    if (event.name.shown.isEmpty() || event.name.shown.compare(robotName(), Qt::CaseInsensitive) == 0) return;
    if (event.flags & userflags::kSquelched) return; // ignored by the robot's account: not heard elsewhere either
    keeper::Keeper* keeper = port_.keeper();
    if (keeper && keeper->barred(event.name)) return;
    if (kind == ChatEventKind::Join || kind == ChatEventKind::Leave) {
        for (qsizetype i = 0; i < qsizetype(slots_.size()); ++i) {
            Slot& s = slots_[size_t(i)];
            if (!s.joins || !s.client) continue;
            if (!hasRoom(s)) continue;
            queueFor(i, s.client->frame(kind == ChatEventKind::Join ? LineKind::Joined : LineKind::Left,
                                        event.name.shown, {}));
            ++s.relayedOut;
        }
        return;
    }
    if (keeper && !keeper->bannedPhrase(event.text).isEmpty()) return;
    relayOut(kind == ChatEventKind::Emote ? LineKind::Emote : LineKind::Talk, event.name.shown, event.text);
}

void Bridge::lineSent(const QString& line) {
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_[i].expected != line) continue;
        // Earlier ones the queue dropped (too old, too many) will never be said.
        const Pending p = pending_[i];
        pending_.remove(0, i + 1);
        if (slots_.size() > 1)
            relayOut(p.emote ? LineKind::Emote : LineKind::Talk,
                     QStringLiteral("%1 (%2)").arg(p.who, networkTitle(slots_[size_t(p.origin)].network)), p.text,
                     p.origin);
        return;
    }
    // The robot's own line: its answers, the keeper's words, the operator's.
    if (line.startsWith(QLatin1Char('/'))) {
        const QString lower = line.toLower();
        for (const QLatin1String emote : {QLatin1String("/me "), QLatin1String("/emote ")})
            if (lower.startsWith(emote)) relayOut(LineKind::Emote, robotName(), line.mid(emote.size()));
        return; // whispers and server commands stay on Battle.net
    }
    relayOut(LineKind::Robot, robotName(), line);
}

void Bridge::relayOut(LineKind kind, const QString& who, const QString& text, qsizetype except) {
    for (qsizetype i = 0; i < qsizetype(slots_.size()); ++i) {
        Slot& s = slots_[size_t(i)];
        if (i == except || !s.client || !hasRoom(s)) continue;
        queueFor(i, s.client->frame(kind, who, text));
        ++s.relayedOut;
    }
}

bool Bridge::hasRoom(Slot& s) {
    // A full outbox would only drop the line: not framed, counted here.
    if (s.client->room() > s.outgoing.size()) return true;
    ++s.outDropped;
    return false;
}

void Bridge::queueFor(qsizetype index, const QString& framed) {
    slots_[size_t(index)].outgoing.append(framed);
    // A burst (one read of the socket) goes to the network as one hand-over.
    if (!flush_->isActive()) flush_->start();
}

void Bridge::notice(qsizetype index, const QString& text) {
    Slot& s = slots_[size_t(index)];
    if (s.client) queueFor(index, s.client->frame(LineKind::Notice, {}, text));
}

void Bridge::flush() {
    flush_->stop();
    for (Slot& s : slots_) {
        if (s.outgoing.isEmpty() || !s.client) continue;
        const QStringList lines = std::move(s.outgoing);
        s.outgoing.clear();
        s.client->send(lines);
    }
}

void Bridge::loggedOn() {
    robot_ = port_.status().account;
    channel_ = port_.status().channel;
    bool unsaid = false;
    for (Slot& s : slots_) {
        s.offlineSaid = false;
        unsaid = unsaid || s.notRelayedUnsaid > 0;
    }
    if (unsaid && !drops_->isActive()) drops_->start();
}

void Bridge::disconnected() { pending_.clear(); }

QString Bridge::whoLine() {
    const QList<ChannelMember> users = port_.users();
    if (users.isEmpty()) return QStringLiteral("The robot is not in its channel now.");
    QStringList names;
    for (const ChannelMember& m : users) {
        if (names.size() >= kWhoShown) break;
        names.append(m.name.shown);
    }
    QString line = QStringLiteral("In %1 (%2): %3").arg(channel_.isEmpty() ? port_.status().channel : channel_)
                       .arg(users.size())
                       .arg(names.join(QStringLiteral(", ")));
    if (users.size() > kWhoShown) line += QStringLiteral(" and %1 more").arg(users.size() - kWhoShown);
    return line + QLatin1Char('.');
}

// ---- the front ends and scripts ---------------------------------------------------------

QList<BridgeInfo> Bridge::bridges() {
    QList<BridgeInfo> out;
    for (const Slot& s : slots_) {
        BridgeInfo info;
        info.network = s.network;
        info.enabled = s.enabled;
        info.state = s.client ? netStateName(s.client->state())
                              : (!s.lastError.isEmpty() ? QStringLiteral("refused") : QStringLiteral("off"));
        info.detail = s.client ? s.client->detail() : QString();
        info.lastError = s.lastError;
        info.relayedIn = s.relayedIn;
        info.relayedOut = s.relayedOut;
        info.dropped = s.notRelayed + s.outDropped + (s.client ? s.client->dropped() : 0);
        out.append(info);
    }
    return out;
}

QString Bridge::send(const QString& network, const QString& text, const QString& /*owner*/) {
    Slot* s = slot(network);
    if (!s || !s->client) return QStringLiteral("no bridge to %1").arg(network);
    const QString plain = plainLine(text);
    if (plain.isEmpty()) return QStringLiteral("nothing to send");
    if (s->client->state() != NetState::Up) return QStringLiteral("%1 is not connected").arg(networkTitle(s->network));
    const qsizetype index = s - slots_.data();
    queueFor(index, s->client->frame(LineKind::Robot, robotName(), plain));
    ++s->relayedOut;
    return {};
}

} // namespace talvoro::bridge
