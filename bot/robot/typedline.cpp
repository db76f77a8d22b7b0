#include "typedline.h"

#include "robotactions.h"
#include "settingsstore.h"

namespace talvoro {

void submitTypedLine(const QString& text, SettingsStore& store, const RobotActions& actions) {
    if (text.startsWith(QLatin1String("//"))) {
        if (actions.runCommand) actions.runCommand(text.mid(2));
        return;
    }
    raiseCounter(store, QStringLiteral("Stored"), QStringLiteral("InBot"));
    if (actions.sendReply) actions.sendReply(text, false, QString());
}

} // namespace talvoro
