#include "scripthost.h"

#include "clock.h"
#include "eventobject.h"
#include "keeper.h"
#include "profile.h"
#include "settingsstore.h"
#include "textroutines.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <algorithm>

namespace talvoro::scripts {

namespace {

const QString kOwner = QStringLiteral("scripting host");

int bounded(const QString& text, int fallback, int low, int high) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? int(std::clamp<qint64>(v, low, high)) : fallback;
}


ScriptLimits limitsFrom(SettingsStore& s, const QString& section, const ScriptLimits& base) {
    ScriptLimits l = base;
    l.memoryBytes = size_t(bounded(s.readSetting(section, QStringLiteral("Memory")), int(base.memoryBytes >> 20), 1,
                                   1024)) << 20;
    l.instructions = bounded(s.readSetting(section, QStringLiteral("Instructions")), int(base.instructions), 10000,
                             1'000'000'000);
    l.share = bounded(s.readSetting(section, QStringLiteral("Share")), base.share, 1, 1000);
    return l;
}

const QRegularExpression& nameRule() {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return rule;
}

} // namespace

ScriptsConfig ScriptsConfig::read(SettingsStore& store) {
    const QString section = QStringLiteral("Scripts");
    ScriptsConfig c;
    c.enabled = switchOn(store.readSetting(section, QStringLiteral("Enabled")));
    c.watch = switchOn(store.readSetting(section, QStringLiteral("Watch")));
    c.limits = limitsFrom(store, section, ScriptLimits{});
    c.rank = bounded(store.readSetting(section, QStringLiteral("Rank")), 200, 1, 200);
    return c;
}

ScriptHost::ScriptHost(RobotPort& port, TimerFactory& timers, ScriptsConfig config)
    : port_(port), timers_(timers), config_(config) {
    reaper_ = timers_.createTimer();
    reaper_->setInterval(0);
    reaper_->setCallback([this] {
        reaper_->stop();
        reap();
    });
}

ScriptHost::~ScriptHost() {
    if (started_)
        port_.removeObserver(this);
    watcher_.reset();
    for (auto& [name, entry] : entries_)
        unloadOne(entry);
    if (keeper::Keeper* k = port_.keeper())
        k->externalCommands().removeOwner(kOwner);
}

QString ScriptHost::folder() const { return port_.homeDir() + QStringLiteral("/scripts"); }

void ScriptHost::start() {
    if (started_)
        return;
    started_ = true;
    channel_ = port_.status().channel;
    channelUtf8_ = channel_.toUtf8();
    port_.addObserver(this);
    registerCommands();
    scan();
    if (config_.watch)
        watchFiles();
}

void ScriptHost::keeperReplaced() {
    registerCommands();
    reload(QStringLiteral("all"));
}

// ---- loading ---------------------------------------------------------------------------

void ScriptHost::scan() {
    const QDir dir(folder());
    QStringList names;
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.lua")}, QDir::Files | QDir::Readable)) {
        const QString name = f.completeBaseName();
        if (nameRule().match(name).hasMatch())
            names.append(name);
        else
            note(QString(), QStringLiteral("skipped %1: a script's name is letters, digits, '_' or '-'").arg(f.fileName()),
                 true);
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!names.contains(it->first)) {
            unloadOne(it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& name : names)
        entries_.try_emplace(name);
    for (auto& [name, entry] : entries_)
        if (!entry.disabled && !(entry.script && entry.script->loaded()))
            loadOne(name, entry);
}

bool ScriptHost::iniEnabled(const QString& name) {
    Profile ini(folder() + '/' + name + QStringLiteral(".ini"));
    return !switchOff(ini.readSetting(QStringLiteral("Script"), QStringLiteral("Enabled")));
}

ScriptLimits ScriptHost::limitsFor(const QString& name) {
    Profile ini(folder() + '/' + name + QStringLiteral(".ini"));
    return limitsFrom(ini, QStringLiteral("Script"), config_.limits);
}

void ScriptHost::loadOne(const QString& name, Entry& entry) {
    unloadOne(entry);
    if (!iniEnabled(name)) {
        entry.disabled = true;
        entry.why = QStringLiteral("Enabled=False in %1.ini").arg(name);
        return;
    }
    entry.disabled = false;
    entry.struck = false;
    entry.why.clear();
    stamps_[name] = QFileInfo(folder() + '/' + name + QStringLiteral(".lua")).lastModified();
    entry.script = std::make_unique<Script>(*this, name, folder(), limitsFor(name));
    if (entry.script->load()) {
        note(name, QStringLiteral("loaded"), false);
    } else {
        entry.why = entry.script->why();
        note(name, QStringLiteral("not loaded: ") + entry.why, true);
    }
}

void ScriptHost::unloadOne(Entry& entry) {
    if (!entry.script)
        return;
    entry.script->unload();
    entry.events += entry.script->events();
    if (!entry.script->lastError().isEmpty())
        entry.lastError = entry.script->lastError();
    entry.script.reset();
}

Script* ScriptHost::find(const QString& name) {
    const auto it = entries_.find(name);
    return it != entries_.end() ? it->second.script.get() : nullptr;
}

void ScriptHost::struckOut(const QString&) { reaper_->start(); }

void ScriptHost::reap() {
    for (auto& [name, entry] : entries_) {
        if (!entry.script || !entry.script->struckOut())
            continue;
        const QString why = entry.script->why();
        unloadOne(entry);
        entry.disabled = true;
        entry.struck = true;
        entry.why = why;
        note(name, QStringLiteral("disabled until reloaded (%1)").arg(why), true);
    }
}

// ---- the operator's controls ------------------------------------------------------------

QList<ScriptInfo> ScriptHost::scripts() {
    QList<ScriptInfo> list;
    for (const auto& [name, entry] : entries_) {
        ScriptInfo info;
        info.name = name;
        const bool loaded = entry.script && entry.script->loaded();
        info.state = entry.disabled ? QStringLiteral("disabled") : loaded ? QStringLiteral("loaded") : QStringLiteral("failed");
        info.why = loaded ? QString() : entry.why;
        info.events = entry.events + (entry.script ? entry.script->events() : 0);
        info.lastError = entry.script && !entry.script->lastError().isEmpty() ? entry.script->lastError() : entry.lastError;
        list.append(info);
    }
    return list;
}

QString ScriptHost::reload(const QString& nameOrAll) {
    if (nameOrAll.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        for (auto& [name, entry] : entries_) {
            unloadOne(entry);
            entry.disabled = false;
        }
        scan();
        int loaded = 0;
        for (const auto& [name, entry] : entries_)
            loaded += entry.script && entry.script->loaded();
        return QStringLiteral("reloaded: %1 of %2 scripts loaded").arg(loaded).arg(entries_.size());
    }
    const QString name = nameOrAll.trimmed();
    if (!nameRule().match(name).hasMatch() || !QFileInfo(folder() + '/' + name + QStringLiteral(".lua")).isFile())
        return QStringLiteral("no script %1").arg(name);
    Entry& entry = entries_[name];
    loadOne(name, entry);
    if (entry.script && entry.script->loaded())
        return QStringLiteral("reloaded %1").arg(name);
    return QStringLiteral("%1 not loaded: %2").arg(name, entry.why);
}

QString ScriptHost::enable(const QString& name) {
    const auto it = entries_.find(name.trimmed());
    if (it == entries_.end())
        return QStringLiteral("no script %1").arg(name);
    Profile(folder() + '/' + it->first + QStringLiteral(".ini"))
        .writeSetting(QStringLiteral("Script"), QStringLiteral("Enabled"), QStringLiteral("True"));
    if (!it->second.script || !it->second.script->loaded())
        loadOne(it->first, it->second);
    if (it->second.script && it->second.script->loaded())
        return QStringLiteral("enabled %1").arg(it->first);
    return QStringLiteral("%1 not loaded: %2").arg(it->first, it->second.why);
}

QString ScriptHost::disable(const QString& name) {
    const auto it = entries_.find(name.trimmed());
    if (it == entries_.end())
        return QStringLiteral("no script %1").arg(name);
    Profile(folder() + '/' + it->first + QStringLiteral(".ini"))
        .writeSetting(QStringLiteral("Script"), QStringLiteral("Enabled"), QStringLiteral("False"));
    unloadOne(it->second);
    it->second.disabled = true;
    it->second.why = QStringLiteral("disabled by the operator");
    return QStringLiteral("disabled %1").arg(it->first);
}

QString ScriptHost::listLine() {
    QStringList parts;
    for (const ScriptInfo& s : scripts()) {
        QString part = s.name + QStringLiteral(": ") + s.state;
        if (!s.why.isEmpty())
            part += QStringLiteral(" (") + s.why + ')';
        part += QStringLiteral(", %1 events").arg(s.events);
        if (!s.lastError.isEmpty())
            part += QStringLiteral(", last error: ") + s.lastError;
        parts.append(part);
    }
    return parts.isEmpty() ? QStringLiteral("No scripts in %1.").arg(folder()) : parts.join(QStringLiteral("; "));
}

QString ScriptHost::control(const QStringList& args) {
    const QString verb = args.value(0).toLower();
    const QString name = args.value(1);
    if (verb == QLatin1String("reload") && !name.isEmpty())
        return reload(name);
    if (verb == QLatin1String("enable") && !name.isEmpty())
        return enable(name);
    if (verb == QLatin1String("disable") && !name.isEmpty())
        return disable(name);
    return QStringLiteral("Use: script reload NAME|all, script enable NAME, script disable NAME");
}

void ScriptHost::registerCommands() {
    keeper::Keeper* k = port_.keeper();
    if (!k)
        return;
    QString why;
    keeper::ExternalCommand list;
    list.word = QStringLiteral("scripts");
    list.rank = config_.rank;
    list.help = QStringLiteral("the scripts, their state and last error");
    list.owner = kOwner;
    list.run = [this](const keeper::CommandCaller&, const QStringList&) { return listLine(); };
    keeper::ExternalCommand one;
    one.word = QStringLiteral("script");
    one.rank = config_.rank;
    one.help = QStringLiteral("script reload NAME|all, script enable|disable NAME");
    one.owner = kOwner;
    one.run = [this](const keeper::CommandCaller&, const QStringList& args) { return control(args); };
    if (!k->externalCommands().add(std::move(list), k->commandTable(), &why) ||
        !k->externalCommands().add(std::move(one), k->commandTable(), &why))
        note(QString(), QStringLiteral("operating commands not added: ") + why, true);
}

// ---- events --------------------------------------------------------------------------

namespace {

bool kindOf(uint32_t id, Kind* kind, bool* user) {
    *user = true;
    switch (ChatEventKind(id)) {
    case ChatEventKind::ShowUser: *kind = Kind::User; return true;
    case ChatEventKind::Join: *kind = Kind::Join; return true;
    case ChatEventKind::Leave: *kind = Kind::Leave; return true;
    case ChatEventKind::Whisper: *kind = Kind::Whisper; return true;
    case ChatEventKind::Talk: *kind = Kind::Talk; return true;
    case ChatEventKind::Emote: *kind = Kind::Emote; return true;
    case ChatEventKind::WhisperSent: *kind = Kind::WhisperSent; return true;
    case ChatEventKind::UserFlags: *kind = Kind::Flags; return true;
    default: break;
    }
    *user = false;
    switch (ChatEventKind(id)) {
    case ChatEventKind::Channel: *kind = Kind::Channel; return true;
    case ChatEventKind::Info:
    case ChatEventKind::Broadcast: *kind = Kind::Info; return true;
    case ChatEventKind::Error:
    case ChatEventKind::ChannelFull:
    case ChatEventKind::ChannelMissing:
    case ChatEventKind::ChannelRestricted: *kind = Kind::Error; return true;
    default: return false;
    }
}

} // namespace

bool ScriptHost::anyHandles(Kind kind) const {
    for (const auto& [name, entry] : entries_)
        if (entry.script && entry.script->handles(kind))
            return true;
    return false;
}

EventFields ScriptHost::fieldsOf(const ChatEvent& event, Kind kind, bool user) {
    EventFields ev;
    ev.kind = kind;
    ev.text = event.text.toUtf8();
    ev.channel = channelUtf8_;
    if (user) {
        ev.user = true;
        ev.name = event.name.shown.toUtf8();
        ev.account = event.name.account.toUtf8();
        ev.flags = event.flags;
        ev.ping = event.ping;
        ev.rank = rankOf(event.name);
    }
    return ev;
}

bool ScriptHost::claim(const ChatEvent& event) {
    handed_ = Handed{};
    Kind kind;
    bool user = false;
    if (event.index != 0 || !kindOf(event.id, &kind, &user) || (kind != Kind::Talk && kind != Kind::Whisper) ||
        !anyHandles(kind) || delivering_)
        return false;
    // The port tells this same event once the robot is done with it: it has
    // had its handlers by then.
    handed_ = Handed{true, event.id, event.name.wire, event.textWire};
    return deliver(fieldsOf(event, kind, user));
}

void ScriptHost::chatEvent(const ChatEvent& event) {
    if (event.index != 0)
        return;
    if (handed_.waiting && !delivering_) {
        // The next event told after a claim is the claimed one (the talk layer
        // hands it on at once); its content says so even if it is a copy.
        const bool same = handed_.id == event.id && handed_.name == event.name.wire && handed_.text == event.textWire;
        handed_ = Handed{};
        if (same)
            return;
    }
    Kind kind;
    bool user = false;
    if (!kindOf(event.id, &kind, &user))
        return;
    if (kind == Kind::Channel) {
        channel_ = event.text;
        channelUtf8_ = channel_.toUtf8();
    }
    if (!anyHandles(kind))
        return;
    deliver(fieldsOf(event, kind, user));
}

void ScriptHost::loggedOn() {
    EventFields ev;
    ev.kind = Kind::Connect;
    deliver(ev);
}

void ScriptHost::disconnected() {
    channel_.clear();
    channelUtf8_.clear();
    friends_.clear(); // the server sends the list again at the next logon
    EventFields ev;
    ev.kind = Kind::Disconnect;
    deliver(ev);
}

void ScriptHost::typedLine(const QString& line) {
    EventFields ev;
    ev.kind = Kind::Typed;
    ev.text = line.toUtf8();
    ev.channel = channelUtf8_;
    deliver(ev);
}

void ScriptHost::bridgeLine(const BridgeLine& line) {
    if (!anyHandles(Kind::Bridge))
        return;
    EventFields ev;
    ev.kind = Kind::Bridge;
    ev.network = line.network.toUtf8();
    ev.name = line.name.toUtf8();
    ev.text = line.text.toUtf8();
    ev.channel = channelUtf8_;
    ev.emote = line.emote;
    deliver(ev);
}

void ScriptHost::clanMember(const ClanMemberEvent& change) {
    if (!anyHandles(Kind::ClanMember))
        return;
    EventFields ev;
    ev.kind = Kind::ClanMember;
    ev.name = change.name.toUtf8();
    ev.what = change.what.toUtf8();
    ev.rankWord = clanRankWord(change.rank);
    deliver(ev);
}

void ScriptHost::friendChanged(const FriendInfo& friendInfo) {
    // The list tells a friend's state; the event says what changed in it.
    const QString key = friendInfo.name.toLower();
    const auto was = friends_.find(key);
    QByteArray what;
    if (!friendInfo.listed) {
        if (was == friends_.end())
            return; // never seen: nothing to tell
        friends_.erase(was);
        what = "removed";
    } else if (was == friends_.end() || was->second.online != friendInfo.online)
        what = friendInfo.online ? "online" : "offline";
    else if (was->second.location != friendInfo.location || was->second.product != friendInfo.product)
        what = "moved";
    else
        return; // told again as it was
    if (friendInfo.listed) {
        if (friends_.size() >= 1000 && was == friends_.end())
            friends_.clear(); // the server's list is far shorter; never let it grow without end
        friends_[key] = friendInfo;
    }
    if (!anyHandles(Kind::Friend))
        return;
    EventFields ev;
    ev.kind = Kind::Friend;
    ev.name = friendInfo.name.toUtf8();
    ev.what = what;
    ev.location = friendInfo.location.toUtf8();
    ev.product = friendInfo.product.toUtf8();
    ev.online = friendInfo.online;
    deliver(ev);
}

bool ScriptHost::deliver(const EventFields& ev) {
    if (delivering_)
        return false; // a script's own doing must not come back into the scripts
    delivering_ = true;
    const QByteArray packed = packEvent(ev); // once for every script
    bool claimed = false;
    for (auto& [name, entry] : entries_)
        if (entry.script && entry.script->handles(ev.kind))
            claimed = entry.script->dispatch(ev.kind, packed) || claimed;
    delivering_ = false;
    reap();
    return claimed;
}

int ScriptHost::rankOf(const QString& name) {
    keeper::Keeper* k = port_.keeper();
    return k ? k->rankOf(name) : 0;
}

int ScriptHost::rankOf(const ChatName& name) {
    keeper::Keeper* k = port_.keeper();
    return k ? k->rankOf(name) : 0;
}

void ScriptHost::note(const QString& script, const QString& text, bool trouble) {
    const QString line = QStringLiteral("[SCRIPT] ") + (script.isEmpty() ? QString() : script + QStringLiteral(": ")) + text;
    port_.note(line, trouble ? Rgb{255, 140, 90} : Rgb{150, 200, 255});
}

// ---- watching the folder ---------------------------------------------------------------

void ScriptHost::watchFiles() {
    watcher_ = std::make_unique<QFileSystemWatcher>();
    watchDelay_ = timers_.createTimer();
    watchDelay_->setInterval(500); // an editor writes a file in several steps
    watchDelay_->setCallback([this] {
        watchDelay_->stop();
        filesChanged();
    });
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, [this](const QString&) { watchDelay_->start(); });
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged,
                     [this](const QString&) { watchDelay_->start(); });
    rewatch();
}

void ScriptHost::rewatch() {
    if (!watcher_)
        return;
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    if (watcher_->directories().isEmpty() && QFileInfo(folder()).isDir())
        watcher_->addPath(folder());
    QStringList files;
    for (const auto& [name, entry] : entries_)
        files.append(folder() + '/' + name + QStringLiteral(".lua"));
    if (!files.isEmpty())
        watcher_->addPaths(files);
}

void ScriptHost::filesChanged() {
    const std::map<QString, QDateTime> before = stamps_;
    scan(); // new files load, removed ones unload
    for (auto& [name, entry] : entries_) {
        const QDateTime now = QFileInfo(folder() + '/' + name + QStringLiteral(".lua")).lastModified();
        const auto was = before.find(name);
        if (was != before.end() && was->second != now && (!entry.disabled || entry.struck)) {
            loadOne(name, entry);
            note(name, QStringLiteral("reloaded: the file changed"), false);
        }
    }
    rewatch();
}

} // namespace talvoro::scripts
