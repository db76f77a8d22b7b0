// A path that dies without a word: in a private network namespace every
// packet on the loopback interface is dropped while the robot is logged on
// to the loopback server, so no FIN and no RST ever arrive. The robot must
// say it gave the link up within its limit, and log on again by itself
// once the path is mended. Real sockets and the system's own timers in real
// time, with short (but allowed) settings; TALVORO_LINK_TEST_SHIPPED=1 runs
// it with the shipped ones instead (about three minutes).
#include "loopbackrobot.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <unistd.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

// Runs a tool; its exit code, or -1 when it did not run.
int run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) return -1;
    if (output) *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// This thread in a network namespace of its own while it lives: a loopback
// interface nobody else uses, whose packets may be dropped at will.
class PrivateNetwork {
public:
    PrivateNetwork() = default;
    ~PrivateNetwork() {
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // "" when the namespace is ready and a drop-everything queue works in
    // it, else why not.
    QString enter() {
        ip_ = tool("ip");
        tc_ = tool("tc");
        if (ip_.isEmpty() || tc_.isEmpty()) return "the ip and tc tools (iproute2) are not installed";
        home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0) return QString("cannot open /proc/self/ns/net: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWNET) != 0)
            return QString("unshare(CLONE_NEWNET) failed (%1); it needs root or CAP_SYS_ADMIN")
                .arg(std::strerror(errno));
        QString out;
        if (run(ip_, {"link", "set", "lo", "up"}, &out) != 0) return "ip link set lo up failed: " + out;
        // netem is what one would use; where the kernel lacks it, the
        // blackhole queue drops every packet just the same.
        for (const QStringList& q : {QStringList{"netem", "loss", "100%"}, QStringList{"blackhole"}}) {
            if (run(tc_, QStringList{"qdisc", "add", "dev", "lo", "root"} + q, &out) == 0) {
                drop_ = q;
                break;
            }
        }
        if (drop_.isEmpty()) return "neither the netem nor the blackhole queue discipline works here: " + out;
        run(tc_, {"qdisc", "del", "dev", "lo", "root"});
        return {};
    }
    bool dropEverything() { return run(tc_, QStringList{"qdisc", "add", "dev", "lo", "root"} + drop_) == 0; }
    bool mend() { return run(tc_, {"qdisc", "del", "dev", "lo", "root"}) == 0; }
    QString how() const { return drop_.join(' '); }

private:
    int home_ = -1;
    QString ip_, tc_;
    QStringList drop_;
};

TEST(DeadLink, ASilentlyDeadPathIsGivenUpInTimeAndTheRobotComesBackWhenItIsMended) {
    PrivateNetwork net; // first, so it is left last
    const QString why = net.enter();
    if (!why.isEmpty()) GTEST_SKIP() << "no private network to break: " << why.toStdString();

    const bool shipped = qEnvironmentVariableIntValue("TALVORO_LINK_TEST_SHIPPED") == 1;
    const QByteArray stored =
        shipped ? QByteArray() : "KeepAlive=2\r\nKeepAliveInterval=1\r\nKeepAliveProbes=3\r\nNullInterval=10\r\n";
    LoggedOnRobot r(stored, nullptr);
    r.logOn();
    const LinkSettings link = r.robot->settings().link;
    // A quiet robot writes within nullInterval, and the system gives up
    // once that stays unanswered for giveUpSeconds; a little slack on top.
    const int limitS = link.nullInterval + link.giveUpSeconds();
    const qsizetype linesBefore = r.surface.lines().size();

    ASSERT_TRUE(net.dropEverything());
    QElapsedTimer lost;
    lost.start();
    const auto givenUp = [&] { return !r.surface.lines().mid(linesBefore).filter("No answer from the server").isEmpty(); };
    const bool noticed = waitFor(givenUp, (limitS + 10) * 1000);
    const qint64 tookMs = lost.elapsed();
    net.mend();
    ASSERT_TRUE(noticed) << "not given up after " << tookMs << " ms\n" << r.dump();
    std::cout << "[ figure ] dead link (" << net.how().toStdString() << ") given up after " << tookMs
              << " ms; limit " << limitS << " s" << std::endl;
    EXPECT_LE(tookMs, qint64(limitS + 5) * 1000);

    // One line says why; none claims the server closed the link.
    const QStringList after = r.surface.lines().mid(linesBefore);
    EXPECT_EQ(after.filter("No answer from the server").size(), 1) << r.dump();
    EXPECT_FALSE(after.contains("[BOT] Connection was closed forcefully!")) << r.dump();
    EXPECT_TRUE(after.contains("[BOT] Reconnecting in 5 seconds (attempt 1).")) << r.dump();

    // The reconnect policy does the rest, as after any lost link.
    ASSERT_TRUE(waitFor([&] { return r.loggedOn() && r.server.log().count("ENTERCHAT Talvoro") == 2; }, 60000))
        << r.dump();
}

} // namespace
