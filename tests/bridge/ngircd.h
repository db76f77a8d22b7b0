// A real IRC server for the tests: Debian's ngircd, started on 127.0.0.1 on a
// port the system picked, with a configuration file of its own in a
// temporary folder, and stopped when the object goes (a test that fails
// included). Should the test program itself die, the server ends on its own
// a minute after its last client left (IdleTimeout).
//
// IrcUser is a person on that server: a plain socket that registers, joins
// and keeps every line it hears.
#pragma once

#include "ircmessage.h"
#include "waitfor.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace talvoro::testing {

struct NgircdOptions {
    QByteArray password;  // [Global] Password: every client must give it
    int maxNickLength = 30;
    bool tls = false;     // also a TLS port, with a self-signed certificate made for the run
};

class Ngircd {
  public:
    using Options = NgircdOptions;
    Ngircd() = default;
    explicit Ngircd(Options options) : options_(std::move(options)) {}
    ~Ngircd() { stop(); }

    static bool available() { return !QStandardPaths::findExecutable("ngircd", {"/usr/sbin", "/usr/bin"}).isEmpty(); }

    // On a free port, or again on the port it had.
    bool start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (port_ == 0 || attempt > 0) {
                port_ = freePort();
                tlsPort_ = options_.tls ? freePort() : 0;
            }
            if (launch()) return true;
            if (restarting_) break; // the same port or nothing
        }
        return false;
    }
    bool restart() {
        stop();
        restarting_ = true;
        const bool ok = start();
        restarting_ = false;
        return ok;
    }
    void stop() {
        if (!process_) return;
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    QString log() const { return log_; }

  private:
    static uint16_t freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    bool launch() {
        const QString conf = dir_.filePath("ngircd.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QByteArray text = "[Global]\nName = irc.test.local\nInfo = Talvoro tests\nListen = 127.0.0.1\nPorts = " +
                          QByteArray::number(port_) + "\nMotdPhrase = \"tests\"\n";
        if (!options_.password.isEmpty()) text += "Password = " + options_.password + "\n";
        if (options_.tls && !makeCertificate()) return false;
        text += "AdminInfo1 = tests\nAdminInfo2 = tests\nAdminEMail = tests@irc.test.local\n"
                "[Limits]\nMaxNickLength = " + QByteArray::number(options_.maxNickLength) +
                "\nMaxPenaltyTime = 0\nPingTimeout = 120\nPongTimeout = 20\nIdleTimeout = 60\nMaxConnectionsIP = 0\n"
                "[Options]\nDNS = no\nIdent = no\nPAM = no\nMorePrivacy = no\n";
        if (options_.tls)
            text += "[SSL]\nCertFile = " + dir_.filePath("cert.pem").toUtf8() + "\nKeyFile = " +
                    dir_.filePath("key.pem").toUtf8() + "\nPorts = " + QByteArray::number(tlsPort_) + "\n";
        f.write(text);
        f.close();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process_.get(), &QProcess::readyRead, [this] { log_ += QString::fromUtf8(process_->readAll()); });
        process_->start(QStandardPaths::findExecutable("ngircd", {"/usr/sbin", "/usr/bin"}), {"-n", "-f", conf});
        if (!process_->waitForStarted(5000)) return false;
        // Ready when it takes a connection; gone when the port was taken after all.
        const bool up = waitFor(
            [&] {
                if (process_->state() != QProcess::Running) return true;
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port_);
                return s.waitForConnected(100);
            },
            5000);
        if (up && process_->state() == QProcess::Running) return true;
        stop();
        return false;
    }

    // A certificate nobody vouches for (the server reads it before it drops its rights).
    bool makeCertificate() {
        if (QFile::exists(dir_.filePath("cert.pem"))) return true;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-keyout", dir_.filePath("key.pem"), "-out", dir_.filePath("cert.pem")});
        return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
    }

    Options options_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    bool restarting_ = false;
    QString log_;
};

class IrcUser {
  public:
    bool connectTo(uint16_t port, const QByteArray& nick, const QByteArray& password = {}) {
        nick_ = nick;
        socket_ = std::make_unique<QTcpSocket>();
        QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] { readable(); });
        socket_->connectToHost(QHostAddress::LocalHost, port);
        if (!socket_->waitForConnected(3000)) return false;
        if (!password.isEmpty()) raw("PASS :" + password);
        raw("NICK " + nick);
        raw("USER " + nick + " 0 * :test user");
        return waitFor([&] { return heard("001"); });
    }
    bool join(const QByteArray& channel) {
        raw("JOIN " + channel);
        return waitFor([&] { return heardLine([&](const bridge::irc::IrcMessage& m) {
            return m.command == "JOIN" && m.nick() == nick_;
        }); });
    }
    void raw(const QByteArray& line) {
        socket_->write(line + "\r\n");
        socket_->flush();
    }
    void say(const QByteArray& channel, const QByteArray& text) { raw("PRIVMSG " + channel + " :" + text); }
    void quit() {
        if (socket_) socket_->abort();
        socket_.reset();
    }
    bool connected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

    bool heard(const QByteArray& command) const {
        for (const auto& m : messages_)
            if (m.command == command) return true;
        return false;
    }
    bool heardLine(const std::function<bool(const bridge::irc::IrcMessage&)>& pred) const {
        for (const auto& m : messages_)
            if (pred(m)) return true;
        return false;
    }
    // The texts of the PRIVMSGs to `channel` from `from` ("" = anyone).
    QList<QByteArray> said(const QByteArray& channel, const QByteArray& from = {}) const {
        QList<QByteArray> out;
        for (const auto& m : messages_)
            if (m.command == "PRIVMSG" && m.param(0) == channel && (from.isEmpty() || m.nick() == from))
                out.append(m.param(1));
        return out;
    }
    const QList<QByteArray>& lines() const { return lines_; }
    void forget() {
        messages_.clear();
        lines_.clear();
    }

  private:
    void readable() {
        reader_.append(socket_->readAll());
        while (auto line = reader_.next()) {
            lines_.append(*line);
            if (auto m = bridge::irc::parseIrcLine(*line)) {
                if (m->command == "PING") raw("PONG :" + m->param(0));
                messages_.append(*m);
            }
        }
    }

    QByteArray nick_;
    std::unique_ptr<QTcpSocket> socket_;
    bridge::irc::IrcLineReader reader_;
    QList<bridge::irc::IrcMessage> messages_;
    QList<QByteArray> lines_;
};

} // namespace talvoro::testing
