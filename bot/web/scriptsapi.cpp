// The Scripts page's API: the scripting host's list (state, why, events,
// last error) and its reload, enable and disable buttons, through the
// robot's port.
#include "webconsole.h"

#include "robotport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace talvoro::web {

namespace {

WebConsole::Reply answer(int status, const QJsonObject& object) {
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

} // namespace

WebConsole::Reply WebConsole::scriptsApi(const QString& path, const QJsonObject& input, bool post) {
    ScriptControl* scripts = robot_.scripts();
    if (path == QLatin1String("/api/scripts")) {
        if (post) return answer(405, {{QStringLiteral("error"), QStringLiteral("method not allowed")}});
        if (!scripts) return answer(200, {{QStringLiteral("enabled"), false}});
        QJsonArray list;
        for (const ScriptInfo& s : scripts->scripts())
            list.append(QJsonObject{{QStringLiteral("name"), s.name},
                                    {QStringLiteral("state"), s.state},
                                    {QStringLiteral("why"), s.why},
                                    {QStringLiteral("events"), s.events},
                                    {QStringLiteral("lastError"), s.lastError}});
        return answer(200, {{QStringLiteral("enabled"), true}, {QStringLiteral("scripts"), list}});
    }
    static const QStringList actions = {QStringLiteral("/api/scripts/reload"), QStringLiteral("/api/scripts/enable"),
                                        QStringLiteral("/api/scripts/disable")};
    if (!actions.contains(path)) return answer(404, {{QStringLiteral("error"), QStringLiteral("no such endpoint")}});
    if (!post) return answer(405, {{QStringLiteral("error"), QStringLiteral("use POST")}});
    if (!scripts) return answer(409, {{QStringLiteral("error"), QStringLiteral("scripts are off")}});
    static const QRegularExpression nameRule(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QString name = input.value(QStringLiteral("name")).toString();
    if (!nameRule.match(name).hasMatch() && !(path.endsWith(QLatin1String("/reload")) && name == QLatin1String("all")))
        return answer(400, {{QStringLiteral("error"), QStringLiteral("no such script")}});
    const QString said = path.endsWith(QLatin1String("/reload"))   ? scripts->reload(name)
                         : path.endsWith(QLatin1String("/enable")) ? scripts->enable(name)
                                                                   : scripts->disable(name);
    return answer(200, {{QStringLiteral("result"), said}});
}

} // namespace talvoro::web
