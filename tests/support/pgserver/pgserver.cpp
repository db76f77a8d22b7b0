#include "pgserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvoro::testing {

namespace {

// The account the postmaster runs as when the test is root: PostgreSQL
// refuses to run as root.
constexpr const char* kServerUser = "nobody";

int freeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool chownTree(const QString& path, uid_t uid, gid_t gid) {
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

PgServer::PgServer() : PgServer(Options{}) {}

PgServer::PgServer(Options options) : options_(std::move(options)) {}

PgServer::~PgServer() {
    stop();
    unregisterServer();
}

QString PgServer::binDir() {
    // Debian keeps the server programs out of PATH; /usr/local/bin may hold
    // links to them, but initdb must be the one next to postgres.
    for (const char* dir : {"/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/15/bin",
                            "/usr/lib/postgresql/14/bin", "/usr/lib/postgresql/13/bin"}) {
        if (QFileInfo(QString::fromLatin1(dir) + "/postgres").isExecutable()
            && QFileInfo(QString::fromLatin1(dir) + "/initdb").isExecutable())
            return QString::fromLatin1(dir);
    }
    const QString postgres = QStandardPaths::findExecutable("postgres");
    if (postgres.isEmpty()) return {};
    const QString dir = QFileInfo(QFileInfo(postgres).canonicalFilePath()).absolutePath();
    return QFileInfo(dir + "/initdb").isExecutable() ? dir : QString();
}

QString PgServer::dataDir() const { return root_ ? root_->path() + "/data" : QString(); }

QStringList PgServer::ownerPrefix() const {
    // setpriv gives the parent-death signal (the server dies with the test)
    // and, as root, drops to the unprivileged account.
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) return {};
    QStringList prefix{setpriv, "--pdeathsig=KILL"};
    if (::geteuid() == 0)
        prefix << QStringLiteral("--reuid=%1").arg(kServerUser) << "--clear-groups"
               << QStringLiteral("--regid=%1").arg(::getpwnam(kServerUser) ? ::getpwnam(kServerUser)->pw_gid : 65534);
    prefix << "--";
    return prefix;
}

bool PgServer::runAsOwner(const QString& program, const QStringList& args, QString* error, int timeoutMs) {
    QStringList command = ownerPrefix();
    command << program << args;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.takeFirst(), command);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) *error = program + " failed: " + QString::fromLocal8Bit(p.readAll()).right(2000);
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return true;
}

bool PgServer::initdb(QString* error) {
    const QString bin = binDir();
    if (bin.isEmpty()) {
        if (error) *error = "PostgreSQL server programs not found";
        return false;
    }
    if (::geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty()) {
        if (error) *error = "running as root needs setpriv to drop to an unprivileged user";
        return false;
    }
    root_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoro-pg-XXXXXX");
    if (!root_->isValid()) {
        if (error) *error = "cannot create a temporary folder";
        return false;
    }
    socketDir_ = root_->path() + "/sock";
    QDir().mkpath(socketDir_);
    // A fresh password per server; the file doubles as the settings' PasswordFile.
    password_ = QString::number(QRandomGenerator::system()->generate64(), 36) + "Pw";
    passwordFile_ = root_->path() + "/password";
    {
        QFile f(passwordFile_);
        if (!f.open(QIODevice::WriteOnly) || f.write(password_.toUtf8() + "\n") < 0) {
            if (error) *error = "cannot write the password file";
            return false;
        }
    }
    QFile::setPermissions(passwordFile_, QFile::ReadOwner | QFile::WriteOwner);
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam(kServerUser);
        if (!pw) {
            if (error) *error = QStringLiteral("no user %1 to run the server as").arg(kServerUser);
            return false;
        }
        for (const QString& p : {root_->path(), socketDir_, passwordFile_})
            if (!chownTree(p, pw->pw_uid, pw->pw_gid)) {
                if (error) *error = "cannot hand " + p + " to " + kServerUser;
                return false;
            }
    }
    registerServer();
    if (!runAsOwner(bin + "/initdb",
                    {"-D", dataDir(), "-U", superuser(), "--pwfile=" + passwordFile_,
                     "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "-E", "UTF8",
                     "--no-locale", "--no-sync", "--no-instructions"},
                    error, 120000))
        return false;
    if (options_.tcp) port_ = freeLocalPort();
    initialised_ = true;
    return true;
}

void PgServer::registerServer() {
    const QString registry = qEnvironmentVariable("TALVORO_PG_REGISTRY");
    if (registry.isEmpty() || !QDir().mkpath(registry)) return;
    static int serial = 0;
    registryEntry_ = QStringLiteral("%1/%2-%3").arg(registry).arg(::getpid()).arg(++serial);
    QFile f(registryEntry_);
    if (f.open(QIODevice::WriteOnly)) f.write(QFile::encodeName(root_->path()) + "\n");
}

void PgServer::unregisterServer() {
    if (!registryEntry_.isEmpty()) QFile::remove(registryEntry_);
    registryEntry_.clear();
}

bool PgServer::start(QString* error) {
    if (isRunning()) return true;
    if (!initialised_ && !initdb(error)) return false;
    QStringList command = ownerPrefix();
    command << binDir() + "/postgres" << "-D" << dataDir() << "-p" << QString::number(port_)
            << "-c" << "unix_socket_directories=" + socketDir_
            << "-c" << QStringLiteral("listen_addresses=%1").arg(options_.tcp ? "127.0.0.1" : "")
            << "-c" << "fsync=off" << "-c" << "full_page_writes=off"
            << "-c" << "logging_collector=off" << "-c" << "log_min_messages=warning";
    for (const QString& s : options_.extraSettings) command << "-c" << s;
    // A postmaster killed a moment ago may still have backends finishing:
    // the new one then refuses the old shared memory; try a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        postmaster_ = std::make_unique<QProcess>();
        postmaster_->setProcessChannelMode(QProcess::MergedChannels);
        postmaster_->start(command.first(), command.mid(1));
        if (!postmaster_->waitForStarted(10000)) {
            if (error) *error = "cannot start postgres: " + postmaster_->errorString();
            return false;
        }
        QFile pidFile(dataDir() + "/postmaster.pid");
        for (int waited = 0; waited < 60000; waited += 50) {
            if (postmaster_->state() == QProcess::NotRunning) break;
            if (pidFile.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = pidFile.readAll().split('\n');
                pidFile.close();
                if (lines.size() > 7 && lines.at(7).trimmed() == "ready"
                    && lines.at(0).trimmed().toLongLong() == postmaster_->processId())
                    return true;
            }
            postmaster_->waitForFinished(50);
        }
        const QString log = QString::fromLocal8Bit(postmaster_->readAll()).right(2000);
        if (postmaster_->state() != QProcess::NotRunning) {
            ::kill(pid_t(postmaster_->processId()), SIGKILL);
            postmaster_->waitForFinished(5000);
            if (error) *error = "postgres did not become ready: " + log;
            return false;
        }
        if (error) *error = "postgres exited: " + log;
        QThread::msleep(500);
    }
    return false;
}

bool PgServer::isRunning() const { return postmaster_ && postmaster_->state() != QProcess::NotRunning; }

bool PgServer::stop(QString* error) {
    if (!isRunning()) return true;
    // Fast shutdown: open client connections are ended, not waited for.
    ::kill(pid_t(postmaster_->processId()), SIGINT);
    if (!postmaster_->waitForFinished(30000)) {
        ::kill(pid_t(postmaster_->processId()), SIGKILL);
        postmaster_->waitForFinished(5000);
        if (error) *error = "postgres did not stop in time; killed";
        return false;
    }
    return true;
}

void PgServer::kill() {
    if (!isRunning()) return;
    ::kill(pid_t(postmaster_->processId()), SIGKILL);
    postmaster_->waitForFinished(5000);
}

bool PgServer::exec(const QString& sql, const QString& database, QString* error) {
    const QString name = QStringLiteral("pgserver-admin-%1").arg(++connectionSerial_);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(socketDir_);
        db.setPort(port_);
        db.setUserName(superuser());
        db.setPassword(password_);
        db.setDatabaseName(database);
        if (!db.open()) {
            if (error) *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok && error) *error = q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString PgServer::query(const QString& sql, const QString& database) {
    const QString name = QStringLiteral("pgserver-admin-%1").arg(++connectionSerial_);
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(socketDir_);
        db.setPort(port_);
        db.setUserName(superuser());
        db.setPassword(password_);
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) value = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

bool PgServer::createDatabase(const QString& name, QString* error) {
    return exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name), QStringLiteral("postgres"), error);
}

QString PgServer::socketAddress(const QString& database) const {
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
        .arg(superuser(), database, QString::fromLatin1(QUrl::toPercentEncoding(socketDir_, "/")))
        .arg(port_);
}

QString PgServer::tcpAddress(const QString& database) const {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(superuser()).arg(port_).arg(database);
}

} // namespace talvoro::testing
