// Both programs, the window (offscreen) and the headless one, start the web
// console when [Web] Listen= is set and not when it is empty.
#include "webfixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>

using namespace talvoro::testing;

namespace {

struct ProgramRun {
    QTemporaryDir tmp;
    QProcess process;
    QByteArray out;

    void start(const char* program, const QString& listen) {
        const QString home = tmp.path() + "/home";
        QDir().mkpath(home + "/Logs");
        QByteArray config = fileBytes(WEB_SHIPPED_CONFIG);
        config.replace("Listen=", "Listen=" + listen.toLatin1());
        writeBytes(home + "/Config.ini", config);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"TALVORO_REGISTRY", "TALVORO_LIB_DIR", "TALVORO_KEY_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            env.insert(var, tmp.path() + "/" + var);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { out += process.readAll(); });
        process.start(program, {"--home", home, "--news-url", ""});
    }
    ~ProgramRun() {
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
    }
};

} // namespace

// A port nobody listens on just now.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(Programs, BothStartTheConsoleWhenListenIsSet) {
    for (const char* program : {WEB_TALVORO, WEB_HEADLESS}) {
        SCOPED_TRACE(program);
        // The window's console is not on standard output: the console's own
        // history tells what it said.
        const quint16 port = freePort();
        ProgramRun on;
        on.start(program, QStringLiteral("127.0.0.1:%1").arg(port));
        const QString tokenFile = on.tmp.path() + "/home/WebToken";
        QByteArray token;
        Client c(port);
        ASSERT_TRUE(waitFor([&] {
            token = fileBytes(tokenFile).trimmed();
            return !token.isEmpty() && c.signIn(token).status == 200;
        }, 30000)) << on.out.constData();
        QString console;
        for (const QJsonValue& l : c.get("/api/console").json().value("lines").toArray())
            for (const QJsonValue& seg : l.toObject().value("s").toArray()) console += seg.toArray().at(1).toString();
        EXPECT_TRUE(console.contains(QStringLiteral("[WEB] Web console on http://127.0.0.1:%1/ - its access token is in %2")
                                         .arg(port).arg(tokenFile))) << console.toStdString();
        EXPECT_FALSE(console.contains(QString::fromLatin1(token)));
        EXPECT_FALSE(on.out.contains(token));

        ProgramRun off;
        off.start(program, "");
        ASSERT_TRUE(waitFor([&] { return QFile::exists(off.tmp.path() + "/home/Logs") &&
                                         off.process.state() == QProcess::Running; }, 10000));
        waitFor([] { return false; }, 1500);
        EXPECT_FALSE(QFile::exists(off.tmp.path() + "/home/WebToken"));
    }
}
