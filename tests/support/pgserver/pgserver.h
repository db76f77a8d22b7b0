// A private PostgreSQL server for the tests: initdb into a temporary folder,
// the postmaster as an unprivileged user (when the test runs as root), on a
// Unix socket in that folder and, on request, a free 127.0.0.1 port. The
// destructor stops it; the postmaster also dies with the test process (parent
// death signal), and a ctest cleanup step (pgserver-cleanup.sh) kills any
// server a crashed test left behind, found through the registry folder named
// by TALVORO_PG_REGISTRY.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace talvoro::testing {

class PgServer {
  public:
    struct Options {
        bool tcp = false;             // also listen on 127.0.0.1:<free port>
        QStringList extraSettings;    // more "-c name=value" settings
    };

    PgServer();
    explicit PgServer(Options options);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Where the server programs are; empty when PostgreSQL is not installed.
    static QString binDir();

    // initdb on the first call, then starts the postmaster and waits until it
    // accepts connections. False with a reason on failure.
    bool start(QString* error = nullptr);
    // Fast shutdown; the data stays for the next start().
    bool stop(QString* error = nullptr);
    // Kills the postmaster like a crash would (SIGKILL): the next start()
    // recovers from the write-ahead log.
    void kill();
    bool isRunning() const;

    QString socketDir() const { return socketDir_; }
    int port() const { return port_; }          // the socket's number and, with tcp, the TCP port
    QString superuser() const { return QStringLiteral("pgadmin"); }
    QString password() const { return password_; }
    // A file holding only the superuser's password, readable by the test.
    QString passwordFile() const { return passwordFile_; }
    QString dataDir() const;

    // Runs statements as the superuser on `database`; false with the error.
    bool exec(const QString& sql, const QString& database = QStringLiteral("postgres"),
              QString* error = nullptr);
    // A single value from a query, or empty on failure.
    QString query(const QString& sql, const QString& database = QStringLiteral("postgres"));
    bool createDatabase(const QString& name, QString* error = nullptr);
    // postgresql://pgadmin@/<db>?host=<socketdir>&port=<n>
    QString socketAddress(const QString& database) const;
    // postgresql://pgadmin@127.0.0.1:<port>/<db> (with tcp only)
    QString tcpAddress(const QString& database) const;

  private:
    bool initdb(QString* error);
    bool runAsOwner(const QString& program, const QStringList& args, QString* error, int timeoutMs);
    QStringList ownerPrefix() const;
    void registerServer();
    void unregisterServer();

    Options options_;
    std::unique_ptr<QTemporaryDir> root_;
    QString socketDir_;
    QString password_;
    QString passwordFile_;
    QString registryEntry_;
    int port_ = 5432;
    bool initialised_ = false;
    std::unique_ptr<QProcess> postmaster_;
    int connectionSerial_ = 0;
};

} // namespace talvoro::testing
