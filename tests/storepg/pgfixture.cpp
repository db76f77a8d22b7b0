#include "pgfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>
#include <memory>

namespace talvoro::testing {

namespace {
std::unique_ptr<PgServer> g_server;
QString g_error;
bool g_tried = false;
int g_databases = 0;
} // namespace

void PgEnvironment::SetUp() { server(); }

void PgEnvironment::TearDown() { g_server.reset(); }

PgServer* PgEnvironment::server() {
    if (!g_tried) {
        g_tried = true;
        auto s = std::make_unique<PgServer>();
        if (s->start(&g_error)) g_server = std::move(s);
    }
    if (g_server && !g_server->isRunning()) g_server->start(&g_error);
    return g_server.get();
}

QString PgEnvironment::startError() { return g_error; }

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString freshDatabase() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QStringLiteral("t%1_%2").arg(++g_databases).arg(info ? info->name() : "db").toLower();
    name.replace(QRegularExpression("[^a-z0-9_]"), "_");
    name = name.left(60);
    QString error;
    if (!PgEnvironment::server() || !PgEnvironment::server()->createDatabase(name, &error))
        ADD_FAILURE() << "cannot create database " << name.toStdString() << ": " << error.toStdString();
    return name;
}

} // namespace talvoro::testing
