// What the benchmarks that flood a robot share: the loopback server in a
// process of its own, the robot's home laid out from the shipped Config.ini
// and the built personality, a view that says nothing, CPU and load figures,
// and a 10 ms probe whose lateness is how long the event loop did not answer.
#pragma once

#include "procstatus.h"
#include "robotview.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace talvoro::bench {

// User + system CPU seconds of this process.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a process and all its children still running (the browsers).
inline double treeCpuSeconds(qint64 root) {
    double total = 0;
    const long tick = sysconf(_SC_CLK_TCK);
    QList<qint64> pids{root};
    for (qsizetype i = 0; i < pids.size(); ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pids[i]));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 12) total += double(f[11].toLongLong() + f[12].toLongLong()) / double(tick);
        }
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pids[i]), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile children(tasks.next() + QStringLiteral("/children"));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& c : children.readAll().split(' '))
                    if (!c.trimmed().isEmpty() && !pids.contains(c.trimmed().toLongLong())) pids << c.trimmed().toLongLong();
        }
    }
    return total;
}

// The machine's one-minute load: stalls in wall time include waiting for a core.
inline QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

// Runs the event loop until done() or the time is up.
inline bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

inline bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target)) return false;
    }
    return true;
}

inline QString setKey(QString config, const QString& key, const QString& value) {
    config.replace(QRegularExpression(QStringLiteral("(?m)^%1=.*$").arg(key)), key + QLatin1Char('=') + value);
    return config;
}

// The robot's home in tmp: the personality, and the shipped Config.ini
// logging on as FloodBot to the loopback server on port, with further keys
// set as given. "" when it cannot be laid out.
inline QString floodHome(const QTemporaryDir& tmp, int port, const QString& shippedConfig,
                         const QString& personality, const QList<QPair<QString, QString>>& keys = {}) {
    const QString home = tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Logs"));
    if (!copyTree(personality, home + QStringLiteral("/BotType/default"))) return {};
    QFile shipped(shippedConfig);
    if (!shipped.open(QIODevice::ReadOnly)) return {};
    QString config = QString::fromLatin1(shipped.readAll());
    config = setKey(config, QStringLiteral("Server"), QStringLiteral("127.0.0.1:%1").arg(port));
    config = setKey(config, QStringLiteral("Username"), QStringLiteral("FloodBot"));
    config = setKey(config, QStringLiteral("Password"), QStringLiteral("secret5"));
    for (const auto& [key, value] : keys) config = setKey(config, key, value);
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(config.toLatin1());
    return home;
}

// The headless front end's view, without standard input.
class QuietView : public RobotView {
public:
    void messageBox(const QString& text) override { std::fprintf(stderr, "[BOT] %s\n", qPrintable(text)); }
    void queueAppend(const QString&) override {}
    void queueRemoveFirst() override {}
    void queueClear() override {}
    void setSentCount(int count) override { sent = count; }
    void setLoggingChecked(bool) override {}
    void setTrayChecked(bool) override {}
    void closeProgram() override {}
    int sent = 0;
};

// A child process whose standard output is collected.
class Child {
public:
    bool start(const QString& program, const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { out_ += process_.readAllStandardOutput(); });
        process_.start(program, args);
        return process_.waitForStarted(10000);
    }
    QString match(const QString& pattern) const {
        const auto m = QRegularExpression(pattern).match(QString::fromLatin1(out_));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    void command(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(5000);
    }
    void end() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(15000)) process_.kill();
        out_ += process_.readAllStandardOutput();
    }
    qint64 pid() const { return process_.processId(); }
    const QByteArray& out() const { return out_; }
    virtual ~Child() { end(); }

protected:
    QProcess process_;
    QByteArray out_;
};

// The loopback server (bnet-test-server), where FloodBot/secret5 logs on:
// prints "PORT n", then a line per step; "flood ..." on its input floods.
class FloodServer : public Child {
public:
    bool start(const QString& program) {
        return Child::start(program, {QStringLiteral("--legacy-account"), QStringLiteral("FloodBot:secret5")}) &&
               waitFor([this] { return port() > 0; }, 10000);
    }
    int port() const { return match(QStringLiteral("PORT (\\d+)")).toInt(); }
    bool said(const QByteArray& what) const { return out_.contains(what); }
    ~FloodServer() override {
        if (process_.state() == QProcess::NotRunning) return;
        command("quit");
        if (!process_.waitForFinished(5000)) process_.kill();
    }
};

// A 10 ms timer: its lateness is how long the loop did not answer. Also
// samples the peak of RssAnon.
struct Probe {
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (last > 0) {
                worstMs = std::max(worstMs, double(now - last) / 1e6 - 10.0);
                worstCpuMs = std::max(worstCpuMs, cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
            if (++ticks % 10 == 0) peakKb = std::max(peakKb, benchgen::rss_anon_kb());
        });
    }
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    void start() {
        worstMs = 0;
        worstCpuMs = 0;
        last = 0;
        peakKb = benchgen::rss_anon_kb();
        clock.start();
        timer.start(10);
    }
    void stop() { timer.stop(); }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    long ticks = 0;
    double worstMs = 0;    // wall-clock lateness of a tick
    double worstCpuMs = 0; // the loop thread's CPU time between two ticks
    double lastCpu = 0;
    long peakKb = 0;
};

// The number after `name` on the command line, else fallback.
inline int argValue(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// The text after --mode; null when the benchmark is to run every mode.
inline const char* modeArg(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mode") == 0) return argv[i + 1];
    return nullptr;
}

// Runs this program once per mode, each in a process of its own, so CPU time
// and memory are that measurement's alone; `offscreen` says which modes need
// QT_QPA_PLATFORM=offscreen (unless it is set). 0 when every run succeeded.
inline int runModes(int argc, char** argv, const char* bench, std::initializer_list<const char*> modes,
                    std::function<bool(const char*)> offscreen = {}) {
    int status = 0;
    for (const char* m : modes) {
        QStringList args = {QStringLiteral("--mode"), QLatin1String(m)};
        for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        if (offscreen && offscreen(m)) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            child.setProcessEnvironment(env);
        }
        child.start(QString::fromLocal8Bit(argv[0]), args);
        if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s: the %s run failed\n", bench, m);
            status = 1;
        }
    }
    return status;
}

} // namespace talvoro::bench
