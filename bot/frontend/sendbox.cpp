#include "sendbox.h"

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

bool enterSends(bool ctrlDown, const RobotActions& actions) {
    return !ctrlDown && actions.isLoggedOn && actions.isLoggedOn();
}

} // namespace talvoro
