#include "consolescripts.h"

#include "robotport.h"

namespace talvoro {

QStringList consoleScripts(ScriptControl* scripts, bool list, const QString& args) {
    if (!scripts)
        return {QStringLiteral("scripts are off ([Scripts] Enabled=True in Config.ini switches them on).")};
    const QStringList words = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (list) {
        QStringList lines;
        for (const ScriptInfo& s : scripts->scripts()) {
            QString line = QStringLiteral("%1: %2").arg(s.name, s.state);
            if (!s.why.isEmpty())
                line += QStringLiteral(" (") + s.why + QLatin1Char(')');
            line += QStringLiteral(", %1 events").arg(s.events);
            if (!s.lastError.isEmpty())
                line += QStringLiteral(", last error: ") + s.lastError;
            lines.append(line);
        }
        if (lines.isEmpty())
            lines.append(QStringLiteral("no scripts in the scripts folder."));
        return lines;
    }
    const QString verb = words.value(0).toLower();
    const QString name = words.value(1);
    if (verb == QLatin1String("reload") && !name.isEmpty())
        return {scripts->reload(name)};
    if (verb == QLatin1String("enable") && !name.isEmpty())
        return {scripts->enable(name)};
    if (verb == QLatin1String("disable") && !name.isEmpty())
        return {scripts->disable(name)};
    return {QStringLiteral("use :script reload NAME|all, :script enable NAME or :script disable NAME.")};
}

} // namespace talvoro
