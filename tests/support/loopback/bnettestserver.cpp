// bnet-test-server: the loopback Battle.net server as a program, for
// end-to-end runs. Prints "PORT <n>" once it listens on 127.0.0.1, then one
// line per step of the server (CONNECTED, LOGON ..., ENTERCHAT ..., JOIN ...,
// CHAT <text>, WHISPER <user> <text>, COMMAND <text>, CLOSED ...), and reads
// commands on stdin, one a line:
//   talk USER TEXT | whisper USER TEXT | emote USER TEXT |
//   join USER [FLAGS [CLIENT [PING]]] (CLIENT as shown, e.g. WAR3; StarCraft by default) |
//   userflags USER FLAGS (the server changes a user's flags: 4 voice, 2 tempOP, 0x20 squelched) |
//   leave USER | info TEXT | error TEXT | ping | drop | garbage | quit |
//   flood N [RATE] (N chat events as fast as the robot takes them, or RATE a
//   second, then "FLOODED N") |
//   flags N (the robot's flags in its channel: 8 operator, 2 tempOP, 0 none)
// Options: --legacy-account NAME:PASSWORD, --nls-account NAME:PASSWORD
// (repeatable), --proof-status N, --no-flood, --ping-interval MS, --port N.
#include "loopbackserver.h"

#include <algorithm>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

using talvoro::testing::LoopbackServer;

namespace {

void out(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "WORD REST": the first word and the rest of the line.
QPair<QByteArray, QByteArray> split(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return {line, QByteArray()};
    return {line.left(space), line.mid(space + 1)};
}

bool runCommand(LoopbackServer& server, const QByteArray& line) {
    const auto [cmd, rest] = split(line.trimmed());
    const auto [user, text] = split(rest);
    if (cmd == "quit") return false;
    if (cmd == "talk") server.talk(user, text);
    else if (cmd == "whisper") server.whisper(user, text);
    else if (cmd == "emote") server.emote(user, text);
    else if (cmd == "join") {
        const QList<QByteArray> more = text.simplified().split(' ');
        QByteArray client = more.value(1, "STAR");
        std::reverse(client.begin(), client.end());
        server.userJoins(user, more.value(0).toUInt(nullptr, 0), client, more.value(2).toUInt());
    } else if (cmd == "userflags") server.setUserFlags(user, text.trimmed().toUInt(nullptr, 0));
    else if (cmd == "leave") server.userLeaves(user);
    else if (cmd == "info") server.info(rest);
    else if (cmd == "error") server.error(rest);
    else if (cmd == "ping") server.ping();
    else if (cmd == "flags") server.setRobotFlags(user.toUInt());
    else if (cmd == "drop") server.drop();
    else if (cmd == "garbage") server.sendGarbage();
    else if (cmd == "flood") server.floodAtRate(user.toInt(), text.toInt(), [](int sent) { out(QStringLiteral("FLOODED %1").arg(sent)); });
    else if (!cmd.isEmpty()) out("UNKNOWN COMMAND " + QString::fromLatin1(cmd));
    return true;
}

bool account(const QString& value, QByteArray& name, QByteArray& password) {
    const qsizetype colon = value.indexOf(':');
    if (colon <= 0) return false;
    name = value.left(colon).toLatin1();
    password = value.mid(colon + 1).toLatin1();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoopbackServer server;
    uint16_t port = 0;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        const QString a = args[k];
        const QString next = k + 1 < args.size() ? args[k + 1] : QString();
        QByteArray name, password;
        if ((a == "--legacy-account" || a == "--nls-account") && account(next, name, password)) {
            if (a == "--legacy-account") server.addLegacyAccount(name, password);
            else server.addNlsAccount(name, password);
            ++k;
        } else if (a == "--proof-status" && !next.isEmpty()) {
            server.behaviour().nlsSuccessStatus = next.toUInt();
            ++k;
        } else if (a == "--ping-interval" && !next.isEmpty()) {
            server.behaviour().pingIntervalMs = next.toInt();
            ++k;
        } else if (a == "--no-flood") {
            server.behaviour().floodLimits = false;
        } else if (a == "--port" && !next.isEmpty()) {
            port = uint16_t(next.toUInt()); // to come back where an earlier run was
            ++k;
        } else {
            std::fprintf(stderr, "bnet-test-server: unknown option %s\n", qPrintable(a));
            return 2;
        }
    }
    server.onLine = out;
    if (!server.listen(port)) {
        std::fprintf(stderr, "bnet-test-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    out(QStringLiteral("PORT %1").arg(server.port()));

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) { // end of input ends the server like "quit"
            app.quit();
            return;
        }
        pending.append(chunk, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (!runCommand(server, line)) {
                app.quit();
                return;
            }
        }
    });
    return app.exec();
}
