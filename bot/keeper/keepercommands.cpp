// The keeper's commands: who may give them, what they change, what they say.
#include "keeper.h"
#include "userflags.h"

#include "conversation.h"
#include "names.h"
#include "robotcontext.h"
#include "serverquota.h"
#include "wiretext.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace talvoro::keeper {

namespace {

constexpr int kListShown = 12;
constexpr int kUndoMax = 256;
constexpr int kLongestName = 32;

qint64 durationOf(const QString& word) {
    static const QRegularExpression re(QStringLiteral("^(\\d{1,6})([smhdw])$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(word);
    if (!m.hasMatch())
        return 0;
    const qint64 n = m.captured(1).toLongLong();
    switch (m.captured(2).toLower().at(0).unicode()) {
    case 's': return n;
    case 'm': return n * 60;
    case 'h': return n * 3600;
    case 'd': return n * 86400;
    default: return n * 7 * 86400;
    }
}

QString agoText(qint64 seconds) {
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1d %2h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

// A channel= value of a command (percent-encoded, as the --users line format
// writes it) as an entry's scope: lower case, one line.
QString channelScope(const QString& encoded, QString* error) {
    error->clear();
    const QString name = QUrl::fromPercentEncoding(encoded.toUtf8()).trimmed().toLower();
    bool clean = !name.isEmpty() && name.size() <= 64;
    for (const QChar ch : name)
        if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            clean = false;
    if (!clean)
        *error = QStringLiteral("channel= takes a channel name of one line, at most 64 characters.");
    return name;
}

QString listLine(const QString& title, const QStringList& names) {
    if (names.isEmpty())
        return title + QStringLiteral(": none.");
    QString line = title + QStringLiteral(" (%1): ").arg(names.size()) +
                   names.mid(0, kListShown).join(QStringLiteral(", "));
    if (names.size() > kListShown)
        line += QStringLiteral(" and %1 more.").arg(names.size() - kListShown);
    return line;
}

} // namespace

struct Keeper::Args {
    QString word;
    QString rest;
    QStringList words;
};

bool Keeper::chatCommand(const ChatName& user, const QString& command, const QByteArray& raw, bool whisper) {
    // The name exactly as the server reported it: "Boss." is not the master.
    const store::Standing s = standing(user);
    Caller c;
    c.name = user;
    c.key = memberKey(user.account, user.gateway);
    c.rank = s.master ? store::UserList::kMasterRank : s.rank;
    c.via = whisper ? Via::Whisper : Via::Talk;
    if ((c.rank <= 0 || user.account.isEmpty()) &&
        !(!user.account.isEmpty() && external_.openToAll(command.section(QLatin1Char(' '), 0, 0).toLower())))
        return false; // ordinary talk from someone without a rank
    run(c, command, raw);
    return true;
}

CommandOutcome Keeper::operatorCommand(const QString& text) {
    Caller c;
    c.key = QString(); // no account key is empty: a chatter named "operator" is not the operator
    c.rank = store::UserList::kMasterRank;
    c.via = Via::Operator;
    CommandOutcome outcome;
    CommandOutcome* const outer = capture_;
    capture_ = &outcome;
    const int changesBefore = changes_;
    const bool known = run(c, text, talk_.queue.wire(text));
    capture_ = outer;

    const qsizetype space = text.indexOf(' ');
    const QString word = (space < 0 ? text : text.left(space)).toLower();
    const QString first = text.mid(space < 0 ? text.size() : space + 1).trimmed().section(' ', 0, 0).toLower();
    const CommandInfo* cmd = table_.find(word);
    // Commands that exist to change something: one that changed nothing was refused.
    static const QSet<QString> changing = {"add",    "rem",    "kick",    "ban",  "shitadd", "unban", "shitdel",
                                           "safeadd", "safedel", "padd", "pdel",    "undo",  "greet",  "idle"};
    const bool wantsChange = changing.contains(word) ||
                             (word == QLatin1String("protect") && (first == QLatin1String("on") || first == QLatin1String("off")));
    if (!known)
        outcome.kind = CommandOutcome::Kind::NotACommand;
    else if (cmd && cmd->older)
        outcome.kind = CommandOutcome::Kind::Sent;
    else if (cmd && (c.rank < table_.leastRank(*cmd) || (wantsChange && changes_ == changesBefore)))
        outcome.kind = CommandOutcome::Kind::Refused;
    else
        outcome.kind = CommandOutcome::Kind::Done;
    lastOutcome_ = outcome;
    ++operatorCommands_;
    return outcome;
}

void Keeper::answer(const Caller& caller, const QString& text) {
    switch (caller.via) {
    case Via::Operator:
        ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] ") + text, 120, 220, 120);
        if (capture_)
            capture_->answers.append(text);
        break;
    case Via::Whisper:
        talk_.queue.SendReply(text, true, caller.name.wire);
        break;
    case Via::Talk:
        talk_.queue.AddQueue(text);
        break;
    }
}

bool Keeper::run(const Caller& c, const QString& line, const QByteArray& raw) {
    Args a;
    const qsizetype space = line.indexOf(' ');
    a.word = (space < 0 ? line : line.left(space)).toLower();
    a.rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
    a.words = a.rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const CommandInfo* cmd = table_.find(a.word);
    if (!cmd)
        return runExternal(c, a.word, a.words); // else not a command: nothing at all, as before
    if (c.rank < table_.leastRank(*cmd)) {
        answer(c, QStringLiteral("%1 needs rank %2; yours is %3.")
                      .arg(a.word)
                      .arg(table_.leastRank(*cmd))
                      .arg(c.rank));
        return true;
    }
    if (cmd->older) {
        // The robot's own commands run exactly as they always did.
        if (c.via == Via::Operator)
            talk_.runCommand(line);
        else
            talk_.commands.RunCommand(raw);
        return true;
    }
    const QString w = a.word;
    if (w == "add") cmdAdd(c, a);
    else if (w == "rem") cmdRem(c, a);
    else if (w == "whois") cmdWhois(c, a);
    else if (w == "kick") cmdKick(c, a);
    else if (w == "ban") cmdBan(c, a, true, true);
    else if (w == "shitadd") cmdBan(c, a, false, false);
    else if (w == "unban" || w == "shitdel") cmdUnban(c, a, w);
    else if (w == "safeadd") cmdFlag(c, a, 'S', true, w);
    else if (w == "safedel") cmdFlag(c, a, 'S', false, w);
    else if (w == "shitlist") cmdList(c, 'B', QStringLiteral("Banned on sight"));
    else if (w == "safelist") cmdList(c, 'S', QStringLiteral("Safe"));
    else if (w == "padd") cmdPhrase(c, a, true);
    else if (w == "pdel") cmdPhrase(c, a, false);
    else if (w == "phrases") cmdPhrases(c);
    else if (w == "protect") cmdProtect(c, a);
    else if (w == "greet") cmdGreet(c, a);
    else if (w == "idle") cmdIdle(c, a);
    else if (w == "seen") cmdSeen(c, a);
    else if (w == "bans") cmdBans(c);
    else if (w == "undo") cmdUndo(c);
    return true;
}

// ---- who is who -------------------------------------------------------------------

void Keeper::cmdAdd(const Caller& c, const Args& a) {
    bool ok = false;
    const int rank = a.words.value(1).toInt(&ok);
    const QString usage =
        QStringLiteral("Use: add NAME RANK [FLAGS|-] [expires=DURATION|never] [channel=NAME], RANK 0 to 200.");
    if (a.words.size() < 2 || !ok || rank < 0 || rank > store::UserList::kMaxRank) {
        answer(c, usage);
        return;
    }
    QString error;
    const QString key = store::entryKey(argName(a.words[0]), &error);
    if (key.isEmpty()) {
        answer(c, error);
        return;
    }
    // After the rank: the flags ("-" for none), then key=value words.
    QString flags;
    bool flagsGiven = false;
    std::optional<qint64> lasts; // seconds; 0 = never expires
    QString scope = kEveryChannel;
    for (const QString& word : a.words.mid(2)) {
        if (word.startsWith(QLatin1String("expires="), Qt::CaseInsensitive)) {
            const QString value = word.mid(8);
            lasts = value.compare(QLatin1String("never"), Qt::CaseInsensitive) == 0 ? 0 : durationOf(value);
            if (*lasts == 0 && value.compare(QLatin1String("never"), Qt::CaseInsensitive) != 0) {
                answer(c, QStringLiteral("expires= takes a duration such as 30m, 12h, 7d, 2w, or never."));
                return;
            }
        } else if (word.startsWith(QLatin1String("channel="), Qt::CaseInsensitive)) {
            scope = channelScope(word.mid(8), &error);
            if (!error.isEmpty()) {
                answer(c, error);
                return;
            }
        } else if (!flagsGiven && word == QLatin1String("-")) {
            flagsGiven = true;
        } else if (!flagsGiven) {
            flagsGiven = true;
            if (!store::normalizeFlags(word, &flags, &error)) {
                answer(c, error);
                return;
            }
        } else {
            answer(c, usage);
            return;
        }
    }
    QString why;
    if (!mayActOn(c, key, store::isMask(key), &why)) {
        answer(c, why);
        return;
    }
    if (rank >= c.rank) {
        answer(c, QStringLiteral("You may give ranks below your own (%1).").arg(c.rank));
        return;
    }
    const std::optional<store::UserEntry> old = exactEntry(key, scope);
    store::UserEntry e = old.value_or(store::UserEntry{});
    e.name = key;
    e.rank = rank;
    if (flagsGiven)
        e.flags = flags;
    e.changedBy = actorOf(c);
    e.changedAt = now();
    e.channel = scope;
    if (lasts)
        e.expires = *lasts > 0 ? e.changedAt.addSecs(*lasts) : QDateTime();
    std::optional<store::UserEntry> before;
    if (const store::StoreResult r = put(c, QStringLiteral("add"), e, &before); !r) {
        answer(c, QStringLiteral("Not added: ") + r.error);
        return;
    }
    UndoStep step;
    step.what = QStringLiteral("add ") + key;
    step.entries.append({key, before});
    undo_[c.key] = step;
    QString text = QStringLiteral("%1: rank %2").arg(key).arg(rank);
    if (!e.flags.isEmpty())
        text += QStringLiteral(", flags ") + e.flags;
    if (e.expires.isValid())
        text += QStringLiteral(", until ") + e.expires.toString(Qt::ISODate);
    if (!e.channel.isEmpty())
        text += QStringLiteral(", in ") + e.channel;
    answer(c, text + '.');
}

void Keeper::cmdRem(const Caller& c, const Args& a) {
    QString error;
    const QString key = store::entryKey(argName(a.words.value(0)), &error);
    if (key.isEmpty()) {
        answer(c, a.words.isEmpty() ? QStringLiteral("Use: rem NAME [channel=NAME]") : error);
        return;
    }
    QString scope = kEveryChannel;
    for (const QString& word : a.words.mid(1)) {
        if (!word.startsWith(QLatin1String("channel="), Qt::CaseInsensitive)) {
            answer(c, QStringLiteral("Use: rem NAME [channel=NAME]"));
            return;
        }
        scope = channelScope(word.mid(8), &error);
        if (!error.isEmpty()) {
            answer(c, error);
            return;
        }
    }
    QString why;
    if (!mayActOn(c, key, store::isMask(key), &why)) {
        answer(c, why);
        return;
    }
    std::optional<store::UserEntry> before;
    if (const store::StoreResult r = remove(c, QStringLiteral("rem"), key, scope, &before); !r) {
        answer(c, QStringLiteral("Not removed: ") + r.error);
        return;
    }
    if (!before) {
        answer(c, scope.isEmpty() ? key + QStringLiteral(" is not on the list.")
                                  : QStringLiteral("%1 is not on the list for %2.").arg(key, scope));
        return;
    }
    UndoStep step;
    step.what = QStringLiteral("rem ") + key;
    step.entries.append({key, before});
    undo_[c.key] = step;
    answer(c, key + QStringLiteral(" removed."));
}

void Keeper::cmdWhois(const Caller& c, const Args& a) {
    if (a.words.isEmpty()) {
        answer(c, QStringLiteral("Use: whois NAME"));
        return;
    }
    const QString name = argName(a.words[0]);
    const Member* here = member(name);
    const store::Standing s = here ? standing(here->name) : standing(name);
    if (s.master) {
        answer(c, QStringLiteral("%1 is the master (rank 200).").arg(name));
        return;
    }
    if (!s.entry) {
        answer(c, QStringLiteral("%1 is not on the list.").arg(name));
        return;
    }
    const store::UserEntry& e = *s.entry;
    QString text = QStringLiteral("%1: rank %2").arg(name).arg(s.rank);
    QString flags = s.safe ? QStringLiteral("S") : QString();
    if (s.banned) flags += 'B';
    if (s.mayOp) flags += 'D';
    if (!flags.isEmpty())
        text += QStringLiteral(", flags ") + flags;
    if (e.name != store::normalizeName(name))
        text += QStringLiteral(" (by ") + e.name + ')';
    if (!s.reason.isEmpty())
        text += QStringLiteral(", \"") + s.reason + '"';
    if (!e.changedBy.isEmpty())
        text += QStringLiteral(", set by %1 %2").arg(e.changedBy, e.changedAt.toString(Qt::ISODate));
    if (e.expires.isValid())
        text += QStringLiteral(", until ") + e.expires.toString(Qt::ISODate);
    answer(c, text + '.');
}

// ---- acting on people ---------------------------------------------------------------

void Keeper::cmdKick(const Caller& c, const Args& a) {
    if (a.words.isEmpty()) {
        answer(c, QStringLiteral("Use: kick NAME [reason]"));
        return;
    }
    const QString typed = argName(a.words[0]);
    const QString key = store::normalizeName(typed);
    QString why;
    if (key.isEmpty() || store::isMask(typed)) {
        answer(c, QStringLiteral("kick takes one name."));
        return;
    }
    if (!mayActOn(c, key, false, &why)) {
        answer(c, why);
        return;
    }
    // The member's name as the server reported it, or the name as typed.
    const Member* here = member(typed);
    const ChatName target = here ? here->name : typedName(typed);
    const QString reason = a.rest.mid(a.words[0].size()).trimmed();
    enforce(target, Want::Kick, reason, actorOf(c), c, true);
}

void Keeper::cmdBan(const Caller& c, const Args& a, bool now_, bool timed) {
    if (a.words.isEmpty()) {
        answer(c, timed ? QStringLiteral("Use: ban NAME|MASK [reason] [duration]")
                        : QStringLiteral("Use: shitadd NAME|MASK [reason]"));
        return;
    }
    QString error;
    const QString key = store::entryKey(argName(a.words[0]), &error);
    if (key.isEmpty()) {
        answer(c, error);
        return;
    }
    const bool mask = store::isMask(key);
    QString why;
    if (!mayActOn(c, key, mask, &why)) {
        answer(c, why);
        return;
    }
    QStringList reasonWords = a.words.mid(1);
    qint64 seconds = 0;
    if (timed && !reasonWords.isEmpty() && (seconds = durationOf(reasonWords.last())) > 0)
        reasonWords.removeLast();
    const QString reason = reasonWords.join(' ');

    const std::optional<store::UserEntry> old = exactEntry(key);
    store::UserEntry e = old.value_or(store::UserEntry{});
    e.name = key;
    if (!e.flags.contains('B')) {
        e.flags += 'B';
        std::sort(e.flags.begin(), e.flags.end());
    }
    e.reason = reason;
    e.changedBy = actorOf(c);
    e.changedAt = now();
    e.expires = seconds > 0 ? e.changedAt.addSecs(seconds) : QDateTime();
    e.channel = kEveryChannel;
    std::optional<store::UserEntry> before;
    if (const store::StoreResult r = put(c, QStringLiteral("ban-list"), e, &before); !r) {
        answer(c, QStringLiteral("Not banned: ") + r.error);
        return;
    }
    UndoStep step;
    step.what = (timed ? QStringLiteral("ban ") : QStringLiteral("shitadd ")) + key;
    step.entries.append({key, before});

    const QString actor = e.changedBy;
    const std::optional<Caller> caller = c;
    int acted = 0;
    // Everyone here the entry now catches, unless something keeps them safe.
    const QList<Member> members = roster_.values();
    for (const Member& m : members) {
        if (mask ? !store::maskMatches(key, m.name.account) : m.name.account != key)
            continue;
        const store::Standing s = standing(m.name);
        if (!s.banned || s.safe || s.master || isRobot(m.name))
            continue;
        enforce(m.name, Want::Ban, reason, actor, caller, true);
        if (powers_.ban)
            step.serverLines.append("/unban " + m.name.commandTarget());
        ++acted;
    }
    // An exact name is banned on the server even when away (the account stays barred).
    if (now_ && !mask && acted == 0 && powers_.ban && !standing(key).safe) {
        enforce(typedName(key), Want::Ban, reason, actor, caller, false);
        step.serverLines.append("/unban " + talk_.queue.wire(key));
    }
    undo_[c.key] = step;
    if (undo_.size() > kUndoMax)
        undo_.erase(undo_.begin());
    QString text = mask ? QStringLiteral("%1 is banned on sight (%2 here now)").arg(key).arg(acted)
                        : QStringLiteral("%1 is banned on sight").arg(key);
    if (seconds > 0)
        text += QStringLiteral(" until ") + e.expires.toString(Qt::ISODate);
    if (!powers_.kick)
        text += QStringLiteral("; I have no ops here yet");
    answer(c, text + '.');
}

void Keeper::cmdUnban(const Caller& c, const Args& a, const QString& word) {
    QString error;
    const QString key = store::entryKey(argName(a.words.value(0)), &error);
    if (key.isEmpty()) {
        answer(c, a.words.isEmpty() ? QStringLiteral("Use: %1 NAME|MASK").arg(word) : error);
        return;
    }
    const bool mask = store::isMask(key);
    QString why;
    if (!mayActOn(c, key, mask, &why)) {
        answer(c, why);
        return;
    }
    // Only this very entry: a mask unban never lifts the name entries it covers.
    const std::optional<store::UserEntry> old = exactEntry(key);
    UndoStep step;
    step.what = word + ' ' + key;
    if (old && old->flags.contains('B')) {
        store::UserEntry e = *old;
        e.flags.remove('B');
        e.reason.clear();
        e.expires = QDateTime();
        e.changedBy = actorOf(c);
        e.changedAt = now();
        std::optional<store::UserEntry> before;
        const QString action = QStringLiteral("unban-list");
        const store::StoreResult r = (e.flags.isEmpty() && e.rank == 0)
                                         ? remove(c, action, key, kEveryChannel, &before)
                                         : put(c, action, e, &before);
        if (!r) {
            answer(c, QStringLiteral("Not unbanned: ") + r.error);
            return;
        }
        step.entries.append({key, before});
    } else if (!mask && !serverBans_.contains(key) && word == QLatin1String("shitdel")) {
        answer(c, key + QStringLiteral(" is not on the ban list."));
        return;
    }
    // The server's bans this entry stood behind go too.
    const std::optional<Caller> caller = c;
    const QString actor = actorOf(c);
    QStringList lifted;
    if (!mask) {
        if (!standing(key).banned) {
            sendUnban(key, actor, caller);
            lifted.append(key);
        }
    } else {
        const QList<QString> banned = serverBans_.values();
        for (const QString& name : banned)
            if (store::maskMatches(key, name) && !standing(name).banned) {
                sendUnban(name, actor, caller);
                lifted.append(name);
            }
    }
    for (const QString& name : lifted)
        step.serverLines.append("/ban " + talk_.queue.wire(name));
    if (step.entries.isEmpty() && lifted.isEmpty()) {
        answer(c, key + QStringLiteral(" is not banned here."));
        return;
    }
    undo_[c.key] = step;
    answer(c, QStringLiteral("%1 unbanned.").arg(key));
}

void Keeper::cmdFlag(const Caller& c, const Args& a, QChar flag, bool on, const QString& word) {
    QString error;
    const QString key = store::entryKey(argName(a.words.value(0)), &error);
    if (key.isEmpty()) {
        answer(c, a.words.isEmpty() ? QStringLiteral("Use: %1 NAME|MASK").arg(word) : error);
        return;
    }
    QString why;
    if (!mayActOn(c, key, store::isMask(key), &why)) {
        answer(c, why);
        return;
    }
    const std::optional<store::UserEntry> old = exactEntry(key);
    if (!on && (!old || !old->flags.contains(flag))) {
        answer(c, key + QStringLiteral(" has no %1 flag.").arg(flag));
        return;
    }
    store::UserEntry e = old.value_or(store::UserEntry{});
    e.name = key;
    if (on && !e.flags.contains(flag)) {
        e.flags += flag;
        std::sort(e.flags.begin(), e.flags.end());
    } else if (!on) {
        e.flags.remove(flag);
    }
    e.changedBy = actorOf(c);
    e.changedAt = now();
    std::optional<store::UserEntry> before;
    const store::StoreResult r = (!on && e.flags.isEmpty() && e.rank == 0)
                                     ? remove(c, word, key, kEveryChannel, &before)
                                     : put(c, word, e, &before);
    if (!r) {
        answer(c, QStringLiteral("Not changed: ") + r.error);
        return;
    }
    UndoStep step;
    step.what = word + ' ' + key;
    step.entries.append({key, before});
    undo_[c.key] = step;
    answer(c, on ? QStringLiteral("%1 is safe.").arg(key)
                 : QStringLiteral("%1 is no longer safe.").arg(key));
}

void Keeper::cmdList(const Caller& c, QChar flag, const QString& title) {
    QStringList names;
    const QDateTime at = now();
    for (const store::UserEntry& e : users_.entries())
        if (e.flags.contains(flag) && !store::isExpired(e, at))
            names.append(e.name);
    names.sort();
    answer(c, listLine(title, names));
}

// ---- phrases, protection, greets and idle lines ------------------------------------

void Keeper::cmdPhrase(const Caller& c, const Args& a, bool add) {
    const QString phrase = a.rest.simplified();
    if (phrase.isEmpty()) {
        answer(c, add ? QStringLiteral("Use: padd PHRASE") : QStringLiteral("Use: pdel PHRASE"));
        return;
    }
    UndoStep step;
    step.what = (add ? QStringLiteral("padd ") : QStringLiteral("pdel ")) + phrase;
    if (add) {
        if (phrase.size() < 3) {
            answer(c, QStringLiteral("A phrase ban needs at least 3 characters."));
            return;
        }
        store::PhraseBan p;
        p.phrase = phrase;
        p.addedBy = actorOf(c);
        p.addedAt = now();
        p.channel = kEveryChannel;
        if (const store::StoreResult r = store_.putPhrase(p); !r) {
            answer(c, QStringLiteral("Not added: ") + r.error);
            return;
        }
        auditChange(c, QStringLiteral("padd"), phrase, {}, phrase);
        step.phraseGone = phrase;
    } else {
        std::optional<store::PhraseBan> old;
        for (const store::PhraseBan& p : phrases_)
            if (p.phrase.compare(phrase, Qt::CaseInsensitive) == 0 && p.channel.isEmpty())
                old = p;
        if (!old) {
            answer(c, QStringLiteral("No such phrase ban."));
            return;
        }
        if (const store::StoreResult r = store_.removePhrase(old->phrase, kEveryChannel); !r) {
            answer(c, QStringLiteral("Not removed: ") + r.error);
            return;
        }
        auditChange(c, QStringLiteral("pdel"), old->phrase, old->phrase, {});
        step.phraseBack = old;
    }
    reloadLists();
    undo_[c.key] = step;
    answer(c, add ? QStringLiteral("Phrase banned.") : QStringLiteral("Phrase ban removed."));
}

void Keeper::cmdPhrases(const Caller& c) {
    QStringList list;
    for (const store::PhraseBan& p : phrases_)
        list.append('"' + p.phrase + '"');
    answer(c, listLine(QStringLiteral("Phrase bans"), list));
}

void Keeper::cmdProtect(const Caller& c, const Args& a) {
    const QString what = a.words.value(0).toLower();
    if (what == QLatin1String("on") || what == QLatin1String("off")) {
        protect_ = what == QLatin1String("on");
        ++changes_;
        store::AuditRecord record;
        record.at = now();
        record.robot = robotName().shown;
        record.actor = actorOf(c);
        record.action = QStringLiteral("protect ") + what;
        record.channel = channel_;
        audit(record);
        answer(c, protect_ ? QStringLiteral("Protection is on: joiners who are not safe are banned.")
                           : QStringLiteral("Protection is off."));
        return;
    }
    if (what == QLatin1String("preview")) {
        QStringList names;
        for (const Member& m : std::as_const(roster_))
            if (!safeFromProtection(m.name, standing(m.name)) && !userflags::canBan(m.flags))
                names.append(m.name.shown);
        names.sort();
        answer(c, listLine(QStringLiteral("Protection would ban"), names));
        return;
    }
    answer(c, QStringLiteral("Use: protect on|off|preview (it is %1).")
                  .arg(protect_ ? QStringLiteral("on") : QStringLiteral("off")));
}

QString Keeper::refusedLongText(const QString& text) const {
    // Sized with the longest name a greet can carry, so no line is ever cut.
    QString longest = text;
    longest.replace(QStringLiteral("%user"), QString(kLongestName, 'x'));
    const int room = talk::QuotaRules::fromSettings(ctx_.store).longestSendable();
    const qsizetype size = talk_.queue.wire(longest).size();
    if (size > room)
        return QStringLiteral("That text is %1 bytes; the server takes at most %2.").arg(size).arg(room);
    return {};
}

void Keeper::cmdGreet(const Caller& c, const Args& a) {
    const QString what = a.rest;
    const QString lower = what.toLower();
    if (lower == QLatin1String("on") || lower == QLatin1String("off")) {
        config_.greet = lower == QLatin1String("on");
        setSetting(c, QStringLiteral("Greet"), config_.greet ? QStringLiteral("True") : QStringLiteral("False"));
        if (config_.greet && config_.greetText.isEmpty())
            answer(c, QStringLiteral("Greeting is on, but there is no text yet: greet TEXT."));
        else
            answer(c, config_.greet ? QStringLiteral("Greeting is on.") : QStringLiteral("Greeting is off."));
        return;
    }
    if (what.isEmpty()) {
        answer(c, QStringLiteral("Use: greet on|off|TEXT (%user is the name)."));
        return;
    }
    const QString text = what.simplified();
    if (const QString why = refusedLongText(text); !why.isEmpty()) {
        answer(c, why);
        return;
    }
    config_.greetText = text;
    setSetting(c, QStringLiteral("GreetText"), text);
    answer(c, QStringLiteral("Greeting set."));
}

void Keeper::cmdIdle(const Caller& c, const Args& a) {
    const QString what = a.rest;
    const QString lower = what.toLower();
    bool isNumber = false;
    const int minutes = what.toInt(&isNumber);
    if (lower == QLatin1String("on") || lower == QLatin1String("off")) {
        config_.idle = lower == QLatin1String("on");
        lastIdleLine_ = ticks();
        setSetting(c, QStringLiteral("Idle"), config_.idle ? QStringLiteral("True") : QStringLiteral("False"));
        answer(c, config_.idle ? QStringLiteral("Idle lines are on, every %1 minutes.").arg(config_.idleMinutes)
                               : QStringLiteral("Idle lines are off."));
        return;
    }
    if (isNumber) {
        if (minutes < 1 || minutes > 10080) {
            answer(c, QStringLiteral("Idle minutes go from 1 to 10080."));
            return;
        }
        config_.idleMinutes = minutes;
        setSetting(c, QStringLiteral("IdleMinutes"), QString::number(minutes));
        answer(c, QStringLiteral("Idle lines every %1 minutes.").arg(minutes));
        return;
    }
    if (what.isEmpty()) {
        answer(c, QStringLiteral("Use: idle on|off|MINUTES|TEXT"));
        return;
    }
    const QString text = what.simplified();
    if (const QString why = refusedLongText(text); !why.isEmpty()) {
        answer(c, why);
        return;
    }
    config_.idleText = text;
    setSetting(c, QStringLiteral("IdleText"), text);
    answer(c, QStringLiteral("Idle line set."));
}

// ---- memory ------------------------------------------------------------------------

void Keeper::cmdSeen(const Caller& c, const Args& a) {
    if (a.words.isEmpty()) {
        answer(c, QStringLiteral("Use: seen NAME"));
        return;
    }
    const QString typed = argName(a.words[0]);
    const QString key = store::normalizeName(typed);
    if (const Member* here = member(typed)) {
        answer(c, QStringLiteral("%1 is here now.").arg(here->name.shown));
        return;
    }
    std::optional<store::SeenRecord> r;
    if (seenDirty_.contains(key)) {
        flushSeen();
    }
    QString error;
    r = store_.seen(key, &error);
    if (!r) {
        answer(c, error.isEmpty() ? QStringLiteral("I have not seen %1.").arg(a.words[0])
                                  : QStringLiteral("Seen is not available: ") + error);
        return;
    }
    const QDateTime at = now();
    QString text = a.words[0];
    QStringList parts;
    if (r->lastLeave.isValid())
        parts.append(QStringLiteral("left %1 ago").arg(agoText(r->lastLeave.secsTo(at))));
    if (r->lastJoin.isValid())
        parts.append(QStringLiteral("joined %1 ago").arg(agoText(r->lastJoin.secsTo(at))));
    if (r->lastLineAt.isValid())
        parts.append(QStringLiteral("said \"%1\" %2 ago").arg(r->lastLine, agoText(r->lastLineAt.secsTo(at))));
    if (!r->channel.isEmpty())
        parts.append(QStringLiteral("in ") + r->channel);
    answer(c, text + QStringLiteral(": ") + parts.join(QStringLiteral(", ")) + '.');
}

void Keeper::cmdBans(const Caller& c) {
    QStringList names;
    const QDateTime at = now();
    for (const store::UserEntry& e : users_.entries())
        if (e.flags.contains('B') && !store::isExpired(e, at) && !e.flags.contains('S'))
            names.append(e.expires.isValid() ? e.name + QStringLiteral(" (%1 left)").arg(agoText(at.secsTo(e.expires)))
                                             : e.name);
    names.sort();
    QString line = listLine(QStringLiteral("Bans"), names);
    line += QStringLiteral(" On the server since I came: %1. I may %2.")
                .arg(serverBans_.size())
                .arg(powers_.ban ? QStringLiteral("ban") : powers_.kick ? QStringLiteral("only kick")
                                                                        : QStringLiteral("neither kick nor ban"));
    answer(c, line);
}

void Keeper::cmdUndo(const Caller& c) {
    const auto it = undo_.find(c.key);
    if (it == undo_.end()) {
        answer(c, QStringLiteral("Nothing to undo."));
        return;
    }
    const UndoStep step = *it;
    undo_.erase(it);
    ++changes_; // the step is used up, whatever is left to put back
    QStringList failed;
    for (const auto& [key, before] : step.entries) {
        const QString scope = before ? before->channel : kEveryChannel;
        const std::optional<store::UserEntry> current = exactEntry(key, scope);
        const store::StoreResult r = before ? store_.putUser(*before) : store_.removeUser(key, scope);
        if (!r)
            failed.append(r.error);
        else
            auditChange(c, QStringLiteral("undo"), key, entryText(current), entryText(before));
    }
    if (!step.phraseGone.isEmpty()) {
        if (const store::StoreResult r = store_.removePhrase(step.phraseGone, kEveryChannel); !r)
            failed.append(r.error);
        else
            auditChange(c, QStringLiteral("undo"), step.phraseGone, step.phraseGone, {});
    }
    if (step.phraseBack) {
        if (const store::StoreResult r = store_.putPhrase(*step.phraseBack); !r)
            failed.append(r.error);
        else
            auditChange(c, QStringLiteral("undo"), step.phraseBack->phrase, {}, step.phraseBack->phrase);
    }
    reloadLists();
    const std::optional<Caller> caller = c;
    const QString actor = actorOf(c);
    for (const QByteArray& line : step.serverLines) {
        const QString name = decodeWireAs(line.mid(line.indexOf(' ') + 1), ctx_.settings.wireEncoding);
        if (line.startsWith("/unban"))
            sendUnban(name, actor + QStringLiteral(" (undo)"), caller);
        else if (standing(name).banned)
            enforce(typedName(name), Want::Ban, QStringLiteral("undo"), actor + QStringLiteral(" (undo)"),
                    caller, roster_.contains(store::normalizeName(name)));
    }
    if (!failed.isEmpty())
        answer(c, QStringLiteral("Undo of \"%1\" failed: %2").arg(step.what, failed.first()));
    else
        answer(c, QStringLiteral("Undone: ") + step.what + '.');
}

} // namespace talvoro::keeper
