#include "robot.h"

#include "activityrecorder.h"
#include "bncsutillibrary.h"
#include "bncsutillogon.h"
#include "bnetclient.h"
#include "conversation.h"
#include "codepage.h"
#include "enginehost.h"
#include "fleetheartbeat.h"
#include "keeper.h"
#include "keeperstore.h"
#include "livesettings.h"
#include "storefactory.h"
#include "loadconfig.h"
#include "logretention.h"
#include "qtbnetsocket.h"
#include "reconnectpolicy.h"
#include "scripthost.h"
#include "settingsstore.h"
#include "typedline.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTime>

namespace talvoro {

namespace {

constexpr uint8_t kChatCommand = 0x0E; // SID_CHATCOMMAND

} // namespace

void Robot::PortSurface::insertAtEnd(const QString& text, Rgb color) {
    inner_.insertAtEnd(text, color);
    robot_.tell([&](RobotObserver& o) { o.consoleText(text, color); });
}

void Robot::PortSurface::clear() {
    inner_.clear();
    robot_.tell([](RobotObserver& o) { o.consoleCleared(); });
}

template <typename Call> void Robot::tell(Call call) {
    if (observers_.isEmpty()) return;
    ++telling_;
    // By index: an observer may add or remove observers while it is told.
    for (qsizetype i = 0; i < observers_.size(); ++i)
        if (RobotObserver* o = observers_[i]) call(*o);
    if (--telling_ == 0) observers_.removeAll(nullptr);
}

Robot::Robot(ConsoleSurface& surface, RobotView& view, Options options)
    : options_(std::move(options)), portSurface_(surface, *this),
      profile_(options_.homeDir + QStringLiteral("/Config.ini")),
      console_(portSurface_, settings_, options_.homeDir, options_.now), vault_(options_.keyDir),
      ctx_{profile_,
           settings_,
           console_,
           connections_,
           view,
           options_.ticks ? *options_.ticks : static_cast<TickSource&>(clock_),
           options_.timers ? *options_.timers : static_cast<TimerFactory&>(clock_),
           options_.homeDir},
      bncsutil_(std::make_unique<BncsutilLibrary>()),
      logon_(std::make_unique<BncsutilLogon>(*bncsutil_)),
      bnet_(std::make_unique<BnetClient>(ctx_, *logon_,
                                         [] { return std::make_unique<QtBnetSocket>(); })),
      conversation_(std::make_unique<talk::Conversation>(ctx_)),
      reconnect_(std::make_unique<ReconnectPolicy>(console_, settings_, ctx_.timers,
                                                   [this] {
                                                       connecting_ = true;
                                                       bnet_->OpenConnection(0);
                                                       updateLink();
                                                   },
                                                   options_.jitter)),
      logRetention_(std::make_unique<LogRetention>(settings_, console_, ctx_.timers, options_.homeDir,
                                                   options_.now)) {
    bncsutilVersion = [this]() -> std::optional<QString> {
        if (!bncsutil_->load()) return std::nullopt;
        return QString::fromStdString(bncsutil_->versionString());
    };
    reconnect_->setTickSource(&ctx_.ticks);
    startTick_ = ctx_.ticks.tickCount();
    startedAt_ = QDateTime::currentDateTimeUtc();
    day_ = QDate::currentDate();
    wire();
}

Robot::~Robot() {
    shutdown();
    scripts_ = nullptr;
    scriptHost_.reset(); // before the keeper: scripts hold commands in its table
    stopKeeper();
}

void Robot::wire() {
    talk::Conversation& talk = *conversation_;
    BnetClient& bnet = *bnet_;

    talk.createEngine() = options_.createEngine ? options_.createEngine
                                                : talk::registeredEngineCreator(options_.libraryFolder);
    // Every line the queue lets go becomes one SID_CHATCOMMAND on the shared builder.
    talk.sendChatCommand() = [this, &bnet](const QByteArray& text, uint16_t index) {
        countToday(); // before the count moves: a line after midnight is today's
        PacketBuffer& packets = bnet.packetBuffer();
        packets.InsertNTString(text);
        const bool written = packets.sendPacket(kChatCommand, index);
        if (written && keeper_) keeper_->lineSent(text);
        if (written && !observers_.isEmpty()) {
            const QString line = decodeWire(text);
            tell([&](RobotObserver& o) { o.lineSent(line); });
        }
        return written;
    };
    bnet.hooks.onConnectionClosed = [this, &talk](uint16_t index) {
        talk.queue.OnConnectionClosed();
        if (keeper_) keeper_->connectionClosed();
        if (index == 0 && activity_) activity_->connectionClosed();
        if (index == 0) roster_.onConnectionClosed();
    };
    bnet.hooks.onChatEvent = [&talk](const QByteArray& packet, uint16_t index) {
        talk.handleChatEvent(packet, index);
    };
    // The talk layer decodes each event once; the roster and the observers get that value.
    talk.events.after = [this](const ChatEvent& event) {
        if (event.index == 0) chatEventSeen(event);
    };
    bnet.hooks.onLegacyChatEntered = [&talk](uint16_t) { talk.onLegacyChatEntered(); };

    // The menus act on connection 0, the only one that reconnects by itself.
    ReconnectPolicy& reconnect = *reconnect_;
    bnet.hooks.onClosed = [this, &reconnect](uint16_t index) {
        if (index != 0) return;
        reconnect.connectionClosed();
        const bool wasOpen = connecting_ || link_ == LinkState::LoggedOn;
        connecting_ = false;
        if (wasOpen) tell([](RobotObserver& o) { o.disconnected(); });
        updateLink();
    };
    bnet.hooks.onLoggedOn = [this, &reconnect](uint16_t index) {
        if (index != 0) return;
        reconnect.loggedOn();
        connecting_ = false;
        updateLink();
        tell([](RobotObserver& o) { o.loggedOn(); });
    };
    bnet.hooks.onLogonRefused = [this, &reconnect](uint16_t index, const QString& why) {
        if (index != 0) return;
        reconnect.logonRefused(why);
        updateLink();
    };
    actions_.openConnection = [this, &bnet, &reconnect](uint16_t index) {
        if (index == 0) {
            reconnect.connectRequested();
            connecting_ = true;
        }
        bnet.OpenConnection(index);
        if (index == 0) updateLink();
    };
    actions_.closeConnection = [this, &bnet, &reconnect](uint16_t index) {
        if (index == 0) reconnect.disconnectRequested();
        bnet.CloseConnection(index);
        if (index == 0) updateLink();
    };
    talk.disconnect() = [this] { actions_.closeConnection(0); };
    actions_.runCommand = [this, &talk](const QString& command) {
        if (keeper_) keeper_->operatorCommand(command);
        else talk.runCommand(command);
    };
    actions_.sendReply = [&talk](const QString& text, bool whisper, const QString& target) {
        talk.sendReply(text, whisper, target);
    };
    actions_.restartEngine = [&talk] { return talk.restartEngine(); };
    actions_.exitEngine = [&talk] { talk.exitEngine(); };
    actions_.replaceAscii = [](const QString& text) { return talk::Conversation::replaceAscii(text); };
    actions_.isLoggedOn = [this] { return connections_[0].LoggedOn; };

    // Once per run of failures (a full disk), not once per setting written.
    profile_.onWriteFailure = [this](const QString& why) {
        console_.writeFadeLine(QStringLiteral("[BOT] Cannot write %1: %2; changed settings are kept only until the "
                                              "robot ends.")
                                   .arg(profile_.filePath(), why),
                               255, 100, 100);
    };
}

LinkState Robot::linkState() const {
    if (connections_[0].LoggedOn) return LinkState::LoggedOn;
    if (connecting_) return LinkState::Connecting;
    if (reconnect_ && reconnect_->waiting()) return LinkState::WaitingToReconnect;
    return LinkState::Closed;
}

void Robot::updateLink() {
    const LinkState now = linkState();
    if (now == link_) return;
    link_ = now;
    if (heartbeat_) heartbeat_->changed();
    tell([now](RobotObserver& o) { o.linkChanged(now); });
}

void Robot::chatEventSeen(const ChatEvent& event) {
    roster_.onChatEvent(event, ctx_.ticks.tickCount());
    if (activity_) activity_->chatEvent(event);
    if (heartbeat_ && event.kind() == ChatEventKind::Channel) heartbeat_->changed();
    tell([&](RobotObserver& o) { o.chatEvent(event); });
}

void Robot::countToday() {
    const QDate today = QDate::currentDate();
    if (today == day_) return;
    day_ = today;
    sentAtDayStart_ = conversation_->queue.sentCount();
}

void Robot::addObserver(RobotObserver* observer) {
    if (observer && !observers_.contains(observer)) observers_.append(observer);
}

void Robot::removeObserver(RobotObserver* observer) {
    const qsizetype at = observers_.indexOf(observer);
    if (at < 0) return;
    if (telling_ > 0) observers_[at] = nullptr;
    else observers_.removeAt(at);
}

RobotStatus Robot::status() {
    countToday();
    RobotStatus s;
    const ConnectionRecord& record = connections_[0];
    s.link = linkState();
    s.loggedOn = record.LoggedOn;
    s.server = decodeWire(record.Server);
    s.account = decodeWire(record.UniqueName.isEmpty() ? record.Username : record.UniqueName);
    s.configuredAccount = decodeWire(record.Username);
    s.client = QString::fromLatin1(record.Client);
    s.channel = roster_.channel().isEmpty() ? decodeWire(record.Channel) : roster_.channel();

    talk::OutgoingQueue& queue = conversation_->queue;
    s.queueLength = int(queue.lines().size());
    const talk::QuotaRules rules = talk::QuotaRules::fromSettings(profile_);
    const uint32_t now = ctx_.ticks.tickCount();
    s.quotaLoad = queue.quota().load(rules, now);
    s.quotaRefuseAt = rules.refuseAt;
    s.quotaDisconnectAt = rules.disconnectAt;

    s.reconnectArmed = reconnect_->armed();
    s.reconnectWaiting = reconnect_->waiting();
    s.reconnectOn = settings_.reconnect;
    s.reconnectNextMs = reconnect_->nextTryInMs();
    s.uptimeSeconds = qint64(ticksSince(now, startTick_) / 1000);
    s.linesSaidToday = queue.sentCount() - sentAtDayStart_;

    s.personality = settings_.botType;
    const QDir types(options_.homeDir + QStringLiteral("/BotType"));
    s.personalities = types.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return s;
}

QList<ChannelMember> Robot::users() {
    if (!connections_[0].LoggedOn) return {};
    return roster_.users();
}

std::optional<ChannelMember> Robot::member(const QString& key) {
    if (!connections_[0].LoggedOn) return std::nullopt;
    return roster_.member(key);
}

bool Robot::loggedOn() { return connections_[0].LoggedOn; }
void Robot::connect() { actions_.openConnection(0); }
void Robot::disconnect() { actions_.closeConnection(0); }
void Robot::clearQueue() { conversation_->queue.ClearQueue(); }

void Robot::submitLine(const QString& text) {
    tell([&](RobotObserver& o) { o.typedLine(text); });
    submitTypedLine(text, profile_, actions_);
}

QueueVerdict Robot::queueLine(const QString& line, const LineSource& source) {
    if (!connections_[0].LoggedOn) return QueueVerdict::NotLoggedOn;
    if (line.size() > kSendBoxMaxLength) return QueueVerdict::TooLong;
    if (source.share > 0 && queuedBy(source.owner) >= source.share) return QueueVerdict::Refused;
    // The same bytes the operator's lines become (Conversation::sendReply).
    conversation_->queue.AddQueue(line, talk::OutgoingQueue::Priority::Normal, source.owner);
    return QueueVerdict::Queued;
}

int Robot::queuedBy(const QString& owner) { return conversation_->queue.waitingFrom(owner); }

void Robot::note(const QString& text, Rgb color) { console_.writeFadeLine(text, color.r, color.g, color.b); }

QString Robot::replaceAscii(const QString& text) { return talk::Conversation::replaceAscii(text); }

bool Robot::loadConfig() {
    const bool loaded = talvoro::loadConfig(ctx_, vault_, actions_.restartEngine);
    const keeper::Keeper* before = keeper_.get();
    updateKeeper();
    updateScripts(keeper_.get() != before);
    return loaded;
}

void Robot::updateKeeper() {
    const QString section = QStringLiteral("Keeper");
    const bool enabled = profile_.readSetting(section, QStringLiteral("Enabled"))
                             .trimmed()
                             .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    if (!enabled) {
        stopKeeper();
        return;
    }
    if (keeper_) {
        keeper_->reload();
        return;
    }
    store::StoreConfig config;
    config.home = options_.homeDir;
    config.database = profile_.readSetting(section, QStringLiteral("Database")).trimmed();
    config.robotAccount = decodeWire(connections_[0].Username);
    store::OpenedStore opened = store::createKeeperStore(config, &ctx_.timers);
    QString error = opened.error;
    if (opened.store) {
        // The store's own news: a shared server lost or back, a fallback taken.
        opened.store->notice = [this](const QString& line) {
            console_.writeFadeLine(QStringLiteral("[KEEPER] ") + line, 255, 200, 100);
        };
        if (const store::StoreResult r = opened.store->open(); !r) error = r.error;
    }
    if (!opened.store || !error.isEmpty()) {
        // One clear line; the robot goes on chatting without the keeper.
        console_.writeFadeLine(QStringLiteral("[KEEPER] The channel keeper is off: %1").arg(error), 255, 100, 100);
        return;
    }
    keeperStore_ = std::move(opened.store);
    keeper_ = std::make_unique<keeper::Keeper>(ctx_, *conversation_, *keeperStore_);
    talk::ChatEventHandler& events = conversation_->events;
    keeper::Keeper& keeper = *keeper_;
    events.observe = [&keeper](const ChatEvent& event) { keeper.chatEvent(event); };
    events.command = [&keeper](const ChatName& user, const QString& command, const QByteArray& raw,
                               bool whisper) { return keeper.chatCommand(user, command, raw, whisper); };
    keeper.onActionResult = [this](const keeper::ActionResult& r) {
        const KeeperActionResult result{r.auditId, r.action, r.target, r.ok, r.result};
        tell([&](RobotObserver& o) { o.keeperAction(result); });
    };
    startRecording();
    console_.writeFadeLine(QStringLiteral("[KEEPER] The channel keeper is on (%1).").arg(keeperStore_->describe()),
                           120, 220, 120);
}

void Robot::startRecording() {
    activity::ActivityRecorder::Hooks hooks;
    hooks.usersNow = [this] { return roster_.size(); };
    hooks.isRobot = [this](const ChatName& name) {
        return name.shown.compare(decodeWire(connections_[0].UniqueName), Qt::CaseInsensitive) == 0;
    };
    activity_ = std::make_unique<activity::ActivityRecorder>(*keeperStore_, ctx_.ticks, ctx_.timers,
                                                             decodeWire(connections_[0].Username), hooks);
    if (keeperStore_->keepsFleet())
        heartbeat_ = std::make_unique<activity::FleetHeartbeat>(*keeperStore_, ctx_.timers,
                                                                [this] { return fleetSelf(); });
}

store::FleetRobot Robot::fleetSelf() {
    const RobotStatus s = status();
    store::FleetRobot r;
    r.robot = s.configuredAccount + QLatin1Char('@') + s.server;
    r.account = s.account;
    r.server = s.server;
    r.channel = s.loggedOn ? s.channel : QString();
    switch (s.link) {
    case LinkState::Closed: r.state = QStringLiteral("offline"); break;
    case LinkState::Connecting: r.state = QStringLiteral("connecting"); break;
    case LinkState::LoggedOn: r.state = QStringLiteral("in chat"); break;
    case LinkState::WaitingToReconnect: r.state = QStringLiteral("waiting to reconnect"); break;
    }
    r.version = QStringLiteral(TALVORO_VERSION);
    r.startedAt = startedAt_;
    return r;
}

SettingsControl* Robot::liveSettings() {
    if (!liveSettings_) {
        livesettings::LiveSettings::Hooks hooks;
        hooks.keeper = [this] { return keeper_.get(); };
        hooks.store = [this] { return keeperStore_.get(); };
        hooks.robotName = [this] { return status().account; };
        hooks.channel = [this] { return roster_.channel(); };
        hooks.apply = [this](const QStringList& sections) {
            if (sections.contains(QLatin1String("Keeper"))) updateKeeper();
            if (sections.contains(QLatin1String("Scripts"))) {
                const keeper::Keeper* before = keeper_.get();
                updateScripts(keeper_.get() != before);
            }
        };
        liveSettings_ = std::make_unique<livesettings::LiveSettings>(profile_, settings_, hooks);
    }
    return liveSettings_.get();
}

void Robot::stopKeeper() {
    heartbeat_.reset(); // its last beat says "stopped"
    activity_.reset();  // its last counts go to the store
    if (conversation_) {
        conversation_->events.observe = nullptr;
        conversation_->events.command = nullptr;
    }
    keeper_.reset();
    if (keeperStore_) keeperStore_->close();
    keeperStore_.reset();
}

void Robot::updateScripts(bool keeperReplaced) {
    const scripts::ScriptsConfig config = scripts::ScriptsConfig::read(profile_);
    if (!config.enabled) {
        scripts_ = nullptr;
        scriptHost_.reset();
        return;
    }
    if (scriptHost_) {
        if (keeperReplaced) scriptHost_->keeperReplaced();
        return;
    }
    scriptHost_ = std::make_unique<scripts::ScriptHost>(*this, ctx_.timers, config);
    scripts_ = scriptHost_.get();
    scriptHost_->start();
}

void Robot::shutdown() {
    if (conversation_) conversation_->exitEngine();
}

void Robot::start() {
    const std::optional<QString> version = bncsutilVersion ? bncsutilVersion() : std::nullopt;
    if (!version) {
        console_.writeFadeLine(QStringLiteral("[BOT] The logon library libbncsutil.so could not be "
                                              "loaded; logging on will not work."),
                               255, 100, 100);
    } else if (version->compare(QLatin1String(kMinimumBncsutil), Qt::CaseSensitive) < 0) {
        ctx_.view.messageBox(QStringLiteral("Your BNCSUtil version is outdated!"));
    }

    // A new banner colour for every run.
    QRandomGenerator random(quint32(QTime::currentTime().msecsSinceStartOfDay()));
    const int red = int(random.generateDouble() * 255);
    const int green = int(random.generateDouble() * 255);
    const int blue = int(random.generateDouble() * 255);
    console_.writeFadeLine(QStringLiteral("Talvoro 2.0.0"), red, green, blue);
    console_.writeFadeLine(QStringLiteral("A Battle.net chat robot with its own AIML chat engine."),
                           red, green, blue);
    console_.writeFadeLine(QStringLiteral("[BOT] Grabbing news..."), 220, 220, 120);
    loadConfig();
    logRetention_->start();
}

} // namespace talvoro
