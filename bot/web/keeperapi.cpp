// The keeper's pages: the lists read and searched from the store, seen as a
// search, the audit trail paged and filtered, and every change run as the
// operator's own "//" command, answered with what the keeper made of it.
#include "webconsole.h"

#include "keeper.h"
#include "keeperstore.h"
#include "robotport.h"
#include "webreply.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace talvoro::web {

namespace {

QJsonObject entryJson(const store::UserEntry& u, const QDateTime& now) {
    return {{QStringLiteral("name"), u.name},
            {QStringLiteral("mask"), keeper::NameSearch::isMask(u.name)},
            {QStringLiteral("rank"), u.rank},
            {QStringLiteral("flags"), u.flags},
            {QStringLiteral("reason"), u.reason},
            {QStringLiteral("changedBy"), u.changedBy},
            {QStringLiteral("changedAt"), isoUtc(u.changedAt)},
            {QStringLiteral("expires"), isoUtc(u.expires)},
            {QStringLiteral("expired"), keeper::NameSearch::expired(u, now)},
            {QStringLiteral("channel"), u.channel}};
}

QJsonObject phraseJson(const store::PhraseBan& p) {
    return {{QStringLiteral("phrase"), p.phrase},
            {QStringLiteral("addedBy"), p.addedBy},
            {QStringLiteral("addedAt"), isoUtc(p.addedAt)},
            {QStringLiteral("channel"), p.channel}};
}

QJsonObject auditJson(const store::AuditRecord& a) {
    return {{QStringLiteral("id"), a.id},
            {QStringLiteral("at"), isoUtc(a.at)},
            {QStringLiteral("robot"), a.robot},
            {QStringLiteral("actor"), a.actor},
            {QStringLiteral("action"), a.action},
            {QStringLiteral("target"), a.target},
            {QStringLiteral("reason"), a.reason},
            {QStringLiteral("result"), a.result},
            {QStringLiteral("channel"), a.channel},
            {QStringLiteral("before"), a.before},
            {QStringLiteral("after"), a.after}};
}

QJsonObject seenJson(const store::SeenRecord& r, bool here) {
    return {{QStringLiteral("name"), r.name},
            {QStringLiteral("here"), here},
            {QStringLiteral("lastJoin"), isoUtc(r.lastJoin)},
            {QStringLiteral("lastLeave"), isoUtc(r.lastLeave)},
            {QStringLiteral("lastLineAt"), isoUtc(r.lastLineAt)},
            {QStringLiteral("lastLine"), r.lastLine},
            {QStringLiteral("channel"), r.channel},
            {QStringLiteral("robot"), r.robot}};
}

QString param(const QUrlQuery& query, const char* key) {
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// A duration as the keeper's commands take it.
bool durationWord(const QString& text) {
    static const QRegularExpression rule(QStringLiteral("^[1-9][0-9]{0,5}[smhdw]$"));
    return rule.match(text).hasMatch();
}

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace

WebConsole::Reply WebConsole::keeperApi(const QString& path, const QUrlQuery& query, const QJsonObject& input,
                                        bool post) {
    store::KeeperStore* store = options_.keeperStore ? options_.keeperStore() : nullptr;
    static const QStringList reads = {
        QStringLiteral("/api/keeper"),         QStringLiteral("/api/keeper/users"),
        QStringLiteral("/api/keeper/phrases"), QStringLiteral("/api/keeper/ignores"),
        QStringLiteral("/api/keeper/seen"),    QStringLiteral("/api/keeper/audit"),
        QStringLiteral("/api/keeper/actions")};
    if (reads.contains(path)) {
        if (post) return errorReply(405, QStringLiteral("method not allowed"));
        if (!store)
            return path == QLatin1String("/api/keeper") ? jsonReply(200, {{QStringLiteral("enabled"), false}})
                                                        : errorReply(409, QStringLiteral("the channel keeper is off"));
        return keeperLists(path, query, *store);
    }
    if (!post) return errorReply(path.count(QLatin1Char('/')) == 3 ? 405 : 404, QStringLiteral("use POST"));
    return keeperCommand(path, input);
}

WebConsole::Reply WebConsole::keeperLists(const QString& path, const QUrlQuery& query, store::KeeperStore& store) {
    QString why;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (path == QLatin1String("/api/keeper")) {
        QJsonArray users, phrases, audit;
        const auto userList = store.users(&why);
        const auto phraseList = userList ? store.phrases(&why) : std::nullopt;
        const auto auditList = phraseList ? store.audit(200, &why) : std::nullopt;
        if (!auditList) return errorReply(500, QStringLiteral("the keeper's lists cannot be read: ") + why);
        for (const store::UserEntry& u : *userList) users.append(entryJson(u, now));
        for (const store::PhraseBan& p : *phraseList) phrases.append(phraseJson(p));
        for (const store::AuditRecord& a : *auditList) audit.append(auditJson(a));
        int robots = 1;
        if (store.keepsFleet())
            if (const auto fleet = store.fleet()) robots = std::max(1, int(fleet->size()));
        return jsonReply(200, {{QStringLiteral("enabled"), true},
                               {QStringLiteral("store"), store.describe()},
                               {QStringLiteral("shared"), store.keepsFleet()},
                               {QStringLiteral("robots"), robots},
                               {QStringLiteral("users"), users},
                               {QStringLiteral("phrases"), phrases},
                               {QStringLiteral("audit"), audit}});
    }
    if (path == QLatin1String("/api/keeper/users")) {
        const QString q = param(query, "q").trimmed();
        const QString flag = param(query, "flag");
        const QString channel = param(query, "channel").trimmed().toLower();
        const std::optional<int> limit = queryNumber(query, QStringLiteral("limit"), 100, 1, 500);
        const std::optional<int> offset = queryNumber(query, QStringLiteral("offset"), 0, 0, 1000000);
        if (!oneLine(q, 64)) return errorReply(400, QStringLiteral("q: one line of at most 64 characters"));
        if (!flag.isEmpty() && !QStringList{QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("D")}.contains(flag))
            return errorReply(400, QStringLiteral("flag: S, B or D"));
        if (!oneLine(channel, 64)) return errorReply(400, QStringLiteral("channel: one line of at most 64 characters"));
        if (!limit) return errorReply(400, QStringLiteral("limit: 1 to 500"));
        if (!offset) return errorReply(400, QStringLiteral("offset: 0 or more"));
        const auto list = store.users(&why);
        if (!list) return errorReply(500, QStringLiteral("the keeper's lists cannot be read: ") + why);
        const bool mask = keeper::NameSearch::isMask(q);
        const QString folded = mask ? keeper::NameSearch::key(q) : q;
        QList<store::UserEntry> found;
        for (const store::UserEntry& u : *list) {
            if (!flag.isEmpty() && !u.flags.contains(flag)) continue;
            if (channel == QLatin1String("*") ? !u.channel.isEmpty() : (!channel.isEmpty() && u.channel != channel))
                continue;
            if (!q.isEmpty()) {
                const bool hit = mask ? keeper::NameSearch::matches(folded, u.name)
                                      : u.name.contains(q, Qt::CaseInsensitive) || u.reason.contains(q, Qt::CaseInsensitive);
                if (!hit) continue;
            }
            found.append(u);
        }
        std::sort(found.begin(), found.end(), [](const store::UserEntry& a, const store::UserEntry& b) {
            return a.name != b.name ? a.name < b.name : a.channel < b.channel;
        });
        QJsonArray users;
        for (qsizetype i = *offset; i < found.size() && users.size() < *limit; ++i) users.append(entryJson(found[i], now));
        return jsonReply(200, {{QStringLiteral("total"), int(found.size())}, {QStringLiteral("users"), users}});
    }
    if (path == QLatin1String("/api/keeper/phrases")) {
        const QString q = param(query, "q");
        if (!oneLine(q, 200)) return errorReply(400, QStringLiteral("q: one line of at most 200 characters"));
        const auto list = store.phrases(&why);
        if (!list) return errorReply(500, QStringLiteral("the keeper's lists cannot be read: ") + why);
        QJsonArray phrases;
        for (const store::PhraseBan& p : *list)
            if (q.isEmpty() || p.phrase.contains(q, Qt::CaseInsensitive)) phrases.append(phraseJson(p));
        return jsonReply(200, {{QStringLiteral("phrases"), phrases}});
    }
    if (path == QLatin1String("/api/keeper/ignores")) {
        QJsonArray users;
        for (const QJsonValue& u : QJsonDocument::fromJson(rosterText()).array())
            if (u.toObject().value(QStringLiteral("marks")).toArray().contains(QStringLiteral("ignored"))) users.append(u);
        return jsonReply(200, {{QStringLiteral("users"), users}});
    }
    if (path == QLatin1String("/api/keeper/seen")) {
        const QString q = param(query, "q").trimmed();
        const std::optional<int> limit = queryNumber(query, QStringLiteral("limit"), 50, 1, 200);
        if (!plainWord(q, keeper::NameSearch::kLongestName))
            return errorReply(400, QStringLiteral("q: a name or mask of 1 to 63 characters, without spaces"));
        if (!limit) return errorReply(400, QStringLiteral("limit: 1 to 200"));
        // Pending sightings go to the store first, as the seen command does.
        if (keeper::Keeper* keeper = robot_.keeper()) keeper->flushSeen();
        const QString key = keeper::NameSearch::key(q);
        const auto found = store.seenSearch(key, *limit, &why);
        if (!found) return errorReply(500, QStringLiteral("seen cannot be searched: ") + why);
        QSet<QString> here;
        for (const ChannelMember& m : robot_.users()) here.insert(m.name.account);
        QJsonArray seen;
        for (const store::SeenRecord& r : *found) seen.append(seenJson(r, here.contains(r.name)));
        return jsonReply(200, {{QStringLiteral("seen"), seen}});
    }
    if (path == QLatin1String("/api/keeper/audit")) {
        store::AuditQuery q;
        q.actor = param(query, "actor").trimmed();
        q.action = param(query, "action").trimmed();
        q.target = param(query, "target").trimmed();
        for (const QString* text : {&q.actor, &q.action, &q.target})
            if (!oneLine(*text, 100)) return errorReply(400, QStringLiteral("actor, action, target: one line each, at most 100 characters"));
        for (const char* key : {"from", "to"}) {
            const QString text = param(query, key);
            if (text.isEmpty()) continue;
            const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!at.isValid()) return errorReply(400, QStringLiteral("%1: an ISO 8601 time such as 2026-12-18T07:00:00Z").arg(QLatin1String(key)));
            (qstrcmp(key, "from") == 0 ? q.from : q.to) = at.toUTC();
        }
        bool ok = true;
        if (query.hasQueryItem(QStringLiteral("before"))) {
            q.beforeId = param(query, "before").toLongLong(&ok);
            if (!ok || q.beforeId < 1) return errorReply(400, QStringLiteral("before: a record id"));
        }
        const std::optional<int> limit = queryNumber(query, QStringLiteral("limit"), 50, 1, 200);
        if (!limit) return errorReply(400, QStringLiteral("limit: 1 to 200"));
        // One more than asked says whether there is a next page.
        q.limit = *limit + 1;
        const auto found = store.auditQuery(q, &why);
        if (!found) return errorReply(500, QStringLiteral("the audit trail cannot be read: ") + why);
        QJsonArray records;
        for (qsizetype i = 0; i < found->size() && i < *limit; ++i) records.append(auditJson(found->at(i)));
        const QJsonValue next = found->size() > *limit ? QJsonValue(found->at(*limit - 1).id) : QJsonValue();
        return jsonReply(200, {{QStringLiteral("records"), records}, {QStringLiteral("next"), next}});
    }
    // /api/keeper/actions?ids=1,2
    QJsonArray list;
    const QStringList ids = param(query, "ids").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (ids.isEmpty() || ids.size() > kKeptActions) return errorReply(400, QStringLiteral("ids: 1 to 256 record ids, separated by commas"));
    for (const QString& text : ids) {
        bool ok = false;
        const qint64 id = text.toLongLong(&ok);
        if (!ok) return errorReply(400, QStringLiteral("ids: 1 to 256 record ids, separated by commas"));
        const auto it = actions_.constFind(id);
        if (it == actions_.cend()) continue;
        list.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("action"), it->action},
                                {QStringLiteral("target"), it->target},
                                {QStringLiteral("ok"), it->ok},
                                {QStringLiteral("pending"), it->pending},
                                {QStringLiteral("result"), it->result}});
    }
    return jsonReply(200, {{QStringLiteral("actions"), list}});
}

WebConsole::Reply WebConsole::keeperCommand(const QString& path, const QJsonObject& input) {
    static const QHash<QString, QString> words = {
        {QStringLiteral("add"), QStringLiteral("add")},           {QStringLiteral("remove"), QStringLiteral("rem")},
        {QStringLiteral("ban"), QStringLiteral("ban")},           {QStringLiteral("unban"), QStringLiteral("unban")},
        {QStringLiteral("kick"), QStringLiteral("kick")},         {QStringLiteral("whois"), QStringLiteral("whois")},
        {QStringLiteral("safe-add"), QStringLiteral("safeadd")},  {QStringLiteral("safe-remove"), QStringLiteral("safedel")},
        {QStringLiteral("phrase-add"), QStringLiteral("padd")},   {QStringLiteral("phrase-remove"), QStringLiteral("pdel")},
        {QStringLiteral("ignore"), QStringLiteral("ignore")},     {QStringLiteral("unignore"), QStringLiteral("unignore")},
        {QStringLiteral("protect"), QStringLiteral("protect")},   {QStringLiteral("undo"), QStringLiteral("undo")},
    };
    const QString which = path.mid(int(qstrlen("/api/keeper/")));
    const auto word = words.constFind(which);
    if (!path.startsWith(QLatin1String("/api/keeper/")) || word == words.cend())
        return errorReply(404, QStringLiteral("no such endpoint"));
    keeper::Keeper* keeper = robot_.keeper();
    if (!keeper || !options_.keeperStore || !options_.keeperStore())
        return errorReply(409, QStringLiteral("the channel keeper is off"));

    // The line a person would type, from checked parts only: nothing can add
    // a word, a second command or a line end to it.
    auto bad = [](const QString& why) { return errorReply(400, why); };
    auto text = [&](const char* key) { return input.value(QLatin1String(key)).toString(); };
    auto has = [&](const char* key) { return input.contains(QLatin1String(key)); };
    QString line = *word;
    const bool named = which != QLatin1String("phrase-add") && which != QLatin1String("phrase-remove") &&
                       which != QLatin1String("protect") && which != QLatin1String("undo");
    if (named) {
        const QString name = text("name");
        if (!input.value(QStringLiteral("name")).isString() || !plainWord(name, 64))
            return bad(QStringLiteral("name: 1 to 64 characters, without spaces or control characters"));
        line += QLatin1Char(' ') + name;
    }
    if (which == QLatin1String("add")) {
        const QJsonValue rank = input.value(QStringLiteral("rank"));
        if (!rank.isDouble() || rank.toDouble() != double(rank.toInt()) || rank.toInt() < 0 || rank.toInt() > 200)
            return bad(QStringLiteral("rank: a number from 0 to 200"));
        line += QLatin1Char(' ') + QString::number(rank.toInt());
        if (has("flags")) {
            static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{0,16}$"));
            const QString flags = text("flags");
            if (!input.value(QStringLiteral("flags")).isString() || !letters.match(flags).hasMatch())
                return bad(QStringLiteral("flags: letters only, at most 16"));
            line += QLatin1Char(' ') + (flags.isEmpty() ? QStringLiteral("-") : flags.toUpper());
        }
        if (has("duration")) {
            const QString duration = text("duration");
            if (!duration.isEmpty() && !durationWord(duration))
                return bad(QStringLiteral("duration: a number and a unit, such as 30m, 12h, 7d, 2w"));
            line += QStringLiteral(" expires=") + (duration.isEmpty() ? QStringLiteral("never") : duration);
        }
    }
    if (has("channel") && (which == QLatin1String("add") || which == QLatin1String("remove"))) {
        const QString channel = text("channel").trimmed();
        if (!oneLine(channel, 64)) return bad(QStringLiteral("channel: one line of at most 64 characters"));
        if (!channel.isEmpty()) line += QStringLiteral(" channel=") + encoded(channel);
    }
    if (which == QLatin1String("ban") || which == QLatin1String("kick")) {
        const QString reason = text("reason").simplified();
        if (!oneLine(text("reason"), 200)) return bad(QStringLiteral("reason: one line of at most 200 characters"));
        const QString duration = which == QLatin1String("ban") ? text("duration") : QString();
        if (!duration.isEmpty() && !durationWord(duration))
            return bad(QStringLiteral("duration: a number and a unit, such as 30m, 12h, 7d, 2w"));
        // The keeper reads a last word like "7d" as the ban's duration.
        if (which == QLatin1String("ban") && durationWord(reason.section(QLatin1Char(' '), -1)))
            return bad(QStringLiteral("reason: may not end with a duration; give it as duration"));
        if (!reason.isEmpty()) line += QLatin1Char(' ') + reason;
        if (!duration.isEmpty()) line += QLatin1Char(' ') + duration;
    }
    if (which == QLatin1String("phrase-add") || which == QLatin1String("phrase-remove")) {
        const QString phrase = text("phrase").simplified();
        if (!oneLine(text("phrase"), 200) || phrase.size() < 3)
            return bad(QStringLiteral("phrase: 3 to 200 characters of one line"));
        line += QLatin1Char(' ') + phrase;
    }
    if (which == QLatin1String("protect")) {
        if (!input.value(QStringLiteral("on")).isBool()) return bad(QStringLiteral("on: true or false"));
        line += input.value(QStringLiteral("on")).toBool() ? QStringLiteral(" on") : QStringLiteral(" off");
    }
    if (line.size() + 2 > kSendBoxMaxLength)
        return bad(QStringLiteral("too long for one command line (%1 characters)").arg(kSendBoxMaxLength));
    if ((which == QLatin1String("ignore") || which == QLatin1String("unignore")) && !robot_.loggedOn())
        return errorReply(409, QStringLiteral("not logged on; the server keeps the ignore list"));

    // The operator's own command path, as typed in the send box.
    const quint64 before = keeper->operatorCommandsRun();
    robot_.submitLine(QStringLiteral("//") + line);
    keeper::Keeper* after = robot_.keeper();
    if (!after || after->operatorCommandsRun() == before)
        return errorReply(500, QStringLiteral("the keeper did not take the command"));
    const keeper::CommandOutcome& outcome = after->lastOutcome();
    QJsonArray actions;
    for (const keeper::CommandOutcome::Sent& a : outcome.actions) {
        rememberAction(a.auditId, a.action, a.target);
        actions.append(QJsonObject{{QStringLiteral("id"), a.auditId},
                                   {QStringLiteral("action"), a.action},
                                   {QStringLiteral("target"), a.target},
                                   {QStringLiteral("result"), actions_.value(a.auditId).result}});
    }
    QString kind;
    switch (outcome.kind) {
    case keeper::CommandOutcome::Kind::Done: kind = QStringLiteral("done"); break;
    case keeper::CommandOutcome::Kind::Sent: kind = QStringLiteral("sent"); break;
    case keeper::CommandOutcome::Kind::Refused: kind = QStringLiteral("refused"); break;
    case keeper::CommandOutcome::Kind::NotACommand: kind = QStringLiteral("refused"); break;
    }
    const QString answer = outcome.answers.join(QLatin1Char(' '));
    QJsonObject body{{QStringLiteral("outcome"), kind},
                     {QStringLiteral("line"), QStringLiteral("//") + line},
                     {QStringLiteral("answer"), answer},
                     {QStringLiteral("answers"), QJsonArray::fromStringList(outcome.answers)},
                     {QStringLiteral("actions"), actions}};
    // The lists may have moved: the pages get ranks and marks again.
    rosterFull_ = true;
    if (!sockets_.isEmpty()) wake();
    if (kind != QLatin1String("refused")) return jsonReply(200, body);
    body.insert(QStringLiteral("error"), answer.isEmpty() ? QStringLiteral("the keeper changed nothing") : answer);
    return jsonReply(409, body);
}

void WebConsole::rememberAction(qint64 id, const QString& action, const QString& target) {
    if (id == 0 || actions_.contains(id)) return;
    actions_.insert(id, {action, target, true, false, {}});
    actionOrder_.append(id);
    while (actionOrder_.size() > kKeptActions) actions_.remove(actionOrder_.takeFirst());
}

void WebConsole::onActionResult(const KeeperActionResult& r) {
    auto it = actions_.find(r.auditId);
    if (it != actions_.end()) {
        it->pending = false;
        it->ok = r.ok;
        it->result = r.result;
    }
    rosterFull_ = true; // a ban changes marks, a kick the roster
    if (sockets_.isEmpty()) return;
    messages_.append({{QStringLiteral("type"), QStringLiteral("action")},
                      {QStringLiteral("id"), r.auditId},
                      {QStringLiteral("action"), r.action},
                      {QStringLiteral("target"), r.target},
                      {QStringLiteral("ok"), r.ok},
                      {QStringLiteral("result"), r.result}});
    wake();
}

} // namespace talvoro::web
