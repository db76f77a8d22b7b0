#include "consolebridges.h"

#include "robotport.h"

namespace talvoro {

QStringList consoleBridges(BridgeControl* bridges) {
    if (!bridges)
        return {QStringLiteral("bridges are off ([IRC] or [Discord] Enabled=True in Config.ini switches one on).")};
    QStringList lines;
    for (const BridgeInfo& b : bridges->bridges()) {
        QString line = QStringLiteral("%1: %2").arg(b.network, b.enabled ? b.state : QStringLiteral("off"));
        if (!b.detail.isEmpty())
            line += QStringLiteral(", ") + b.detail;
        line += QStringLiteral(", %1 in, %2 out, %3 dropped").arg(b.relayedIn).arg(b.relayedOut).arg(b.dropped);
        if (!b.lastError.isEmpty())
            line += QStringLiteral(", last error: ") + b.lastError;
        lines.append(line);
    }
    if (lines.isEmpty())
        lines.append(QStringLiteral("no bridged network."));
    return lines;
}

} // namespace talvoro
