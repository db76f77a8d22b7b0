#include "communityconfig.h"

#include "names.h"
#include "settingsstore.h"

#include <QRegularExpression>

namespace talvoro::community {

CommunityConfig CommunityConfig::read(SettingsStore& store) {
    const QString section = QStringLiteral("Clan");
    CommunityConfig c;
    c.greet = store.readSetting(section, QStringLiteral("Greet")).trimmed();
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& raw : store.readSetting(section, QStringLiteral("AcceptFrom")).split(separators, Qt::SkipEmptyParts)) {
        const store::ParsedName p = store::parseName(raw);
        if (p.account.isEmpty() || store::isMask(raw)) continue; // a mask would accept strangers
        const QString key = p.gateway.isEmpty() ? p.account : p.account + '@' + p.gateway;
        if (!c.acceptFrom.contains(key)) c.acceptFrom.append(key);
    }
    return c;
}

const QList<CommunityCommand>& communityCommands() {
    static const QList<CommunityCommand> table = {
        {"clan", 1, "clan: the clan's tag and name, members online of total"},
        {"members", 1, "members [online]: the clan's members with their ranks"},
        {"motd", 1, "motd [TEXT]: the clan's message of the day, read from the server; TEXT sets it (rank of setmotd)"},
        {"invite", 60, "invite NAME: asks NAME to join the clan"},
        {"promote", 80, "promote NAME: peon to grunt, grunt to shaman"},
        {"demote", 80, "demote NAME: shaman to grunt, grunt to peon"},
        {"remove", 80, "remove NAME: takes NAME out of the clan"},
        {"friends", 20, "friends: the robot's friends, online and where"},
        {"friend", 200, "friend add|remove NAME: changes the robot's friends list"},
        {"profile", 1, "profile NAME: NAME's profile on the server"},
        {"mail", 1, "mail NAME TEXT: keeps TEXT for NAME until they come; mail clear drops yours"},
        {"inbox", 1, "inbox: how many messages wait for you"},
    };
    return table;
}

} // namespace talvoro::community
