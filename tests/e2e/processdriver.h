// Drives real programs of the tree from a test: starts them, collects what
// they print line by line and waits, with a deadline, until a line shows up.
// Waits never sleep blindly: they poll the processes' output.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace talvoro::testing {

// Generous, so the sanitizer build passes too.
inline constexpr int kWaitMs = 20000;

class Program {
public:
    Program() { process_.setProcessChannelMode(QProcess::SeparateChannels); }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QProcess& process() { return process_; }

    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.start(program, args);
        return process_.waitForStarted(kWaitMs);
    }

    void write(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(kWaitMs);
    }

    // Takes what arrived without blocking.
    void collect() {
        out_ += process_.readAllStandardOutput();
        err_ += process_.readAllStandardError();
    }

    QStringList lines() const { return split(out_); }
    QStringList errorLines() const { return split(err_); }
    const QByteArray& out() const { return out_; }
    const QByteArray& err() const { return err_; }

    // The first output line (from `from` on) matching pattern, or -1.
    int find(const QRegularExpression& pattern, int from = 0) const {
        const QStringList all = lines();
        for (int i = from; i < all.size(); ++i)
            if (pattern.match(all[i]).hasMatch()) return i;
        return -1;
    }

private:
    static QStringList split(const QByteArray& bytes) {
        QStringList out = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }

    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

// Polls every program until the condition holds or the deadline passes.
inline bool waitUntil(const std::vector<Program*>& programs, const std::function<bool()>& condition,
                      int ms = kWaitMs) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        for (Program* p : programs) p->collect();
        if (condition()) return true;
        if (deadline.hasExpired()) return false;
        for (Program* p : programs) {
            p->process().waitForReadyRead(20);
            p->collect();
        }
    }
}

// Waits until `program` prints a line matching pattern after line `from`;
// the line's index, or -1 after the deadline.
inline int waitForLine(const std::vector<Program*>& programs, Program& program,
                       const QString& pattern, int from = 0, int ms = kWaitMs) {
    const QRegularExpression re(pattern);
    int at = -1;
    waitUntil(programs, [&] { return (at = program.find(re, from)) >= 0; }, ms);
    return at;
}

inline bool copyTree(const QString& from, const QString& to) {
    QDir source(from);
    if (!source.exists() || !QDir().mkpath(to)) return false;
    for (const QFileInfo& entry :
         source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target)
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// Config.ini text with one key of the shipped file set to another value.
inline QString setKey(QString config, const QString& key, const QString& value) {
    const QRegularExpression line(QStringLiteral("(?m)^%1=.*$").arg(key));
    if (config.contains(line)) return config.replace(line, key + QLatin1Char('=') + value);
    return config; // every key the tests set is in the shipped file
}

inline QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

} // namespace talvoro::testing
