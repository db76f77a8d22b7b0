// pg-test-server: the private PostgreSQL server of the tests as a program,
// for end-to-end runs from other languages (the browser tests). Starts a
// server, makes the database named by --database (default "keeper"), prints
//   ADDRESS postgresql://pgadmin@/keeper?host=...&port=...
//   PASSWORDFILE /path/to/file
// and runs until standard input ends or says "quit"; then it stops the
// server. The server also dies with this program (parent-death signal).
#include "pgserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

using talvoro::testing::PgServer;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString database = QStringLiteral("keeper");
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--database") && k + 1 < args.size()) database = args[++k];
        else {
            std::fprintf(stderr, "pg-test-server: unknown option %s\n", qPrintable(args[k]));
            return 2;
        }
    }
    if (PgServer::binDir().isEmpty()) {
        std::fprintf(stderr, "pg-test-server: PostgreSQL is not installed\n");
        return 77;
    }
    PgServer server;
    QString why;
    if (!server.start(&why) || !server.createDatabase(database, &why)) {
        std::fprintf(stderr, "pg-test-server: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("ADDRESS %s\nPASSWORDFILE %s\n", qPrintable(server.socketAddress(database)),
                qPrintable(server.passwordFile()));
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        pending.append(chunk, n > 0 ? n : 0);
        if (n <= 0 || pending.contains("quit")) app.quit();
    });
    const int status = app.exec();
    server.stop();
    return status;
}
