// The IRC client's registration against a scripted server on 127.0.0.1 (what
// ngircd cannot show: SASL PLAIN, a server without CAP, tags on every line,
// a silent link), on a manual clock.
#include "ircnetwork.h"
#include "manualclock.h"
#include "waitfor.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::bridge;
using namespace talvoro::bridge::irc;
using namespace talvoro::testing;

namespace {

// One client at a time; every line it sends is kept, and the test answers.
struct ScriptedServer {
    ScriptedServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            client = server.nextPendingConnection();
            ++connections;
            QObject::connect(client, &QTcpSocket::readyRead, [this, c = client] {
                buffer += c->readAll();
                qsizetype lf;
                while ((lf = buffer.indexOf("\r\n")) >= 0) {
                    got.append(buffer.left(lf));
                    buffer.remove(0, lf + 2);
                }
            });
        });
    }
    void say(const QByteArray& line) {
        client->write(line + "\r\n");
        client->flush();
    }
    bool gets(const QByteArray& line) { return waitFor([&] { return got.contains(line); }, 3000); }
    void drop() {
        if (client) client->abort();
    }

    QTcpServer server;
    QTcpSocket* client = nullptr;
    QByteArray buffer;
    QList<QByteArray> got;
    int connections = 0;
};

struct Client : ::testing::Test {
    void make(const QString& password) {
        IrcConfig c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = peer.server.serverPort();
        c.tls = false;
        c.nick = QStringLiteral("talvoro");
        c.channel = QStringLiteral("#Keep");
        c.password = password;
        net = std::make_unique<IrcNetwork>(c, clock, clock, [] { return 0.0; });
        net->stateChanged = [this](NetState s, const QString& why) { states.append({s, why}); };
        net->note = [this](const QString& line) { notes.append(line); };
        net->heard = [this](const RemoteLine& l) { heard.append(l); };
        net->start();
    }
    void welcome() {
        peer.say(":srv 001 talvoro :Welcome");
        ASSERT_TRUE(peer.gets("JOIN #Keep"));
        peer.say(":talvoro!~t@host.example JOIN :#keep");
        ASSERT_TRUE(waitFor([&] { return net->state() == NetState::Up; }, 3000));
    }

    ManualClock clock{5000};
    ScriptedServer peer;
    std::unique_ptr<IrcNetwork> net;
    QList<std::pair<NetState, QString>> states;
    QStringList notes;
    QList<RemoteLine> heard;
};

} // namespace

TEST_F(Client, SignsInWithSaslPlainWhenOffered) {
    make(QStringLiteral("s3cret"));
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    peer.say(":srv CAP * LS * :multi-prefix message-tags");
    peer.say(":srv CAP * LS :sasl=PLAIN,EXTERNAL server-time");
    ASSERT_TRUE(peer.gets("CAP REQ :sasl"));
    ASSERT_TRUE(peer.gets("NICK talvoro"));
    EXPECT_FALSE(peer.got.contains("PASS :s3cret")) << "the password went out in the clear as well";
    peer.say(":srv CAP talvoro ACK :sasl");
    ASSERT_TRUE(peer.gets("AUTHENTICATE PLAIN"));
    peer.say("AUTHENTICATE +");
    ASSERT_TRUE(peer.gets("AUTHENTICATE " + QByteArray("\0talvoro\0s3cret", 15).toBase64()));
    EXPECT_FALSE(peer.got.contains("CAP END")) << "registration ended before the sign-in";
    peer.say(":srv 900 talvoro talvoro!t@h talvoro :You are now logged in");
    peer.say(":srv 903 talvoro :SASL authentication successful");
    ASSERT_TRUE(peer.gets("CAP END"));
    welcome();
    EXPECT_TRUE(notes.contains("signed in with SASL."));
    for (const QString& n : notes) EXPECT_FALSE(n.contains("s3cret"));
}

TEST_F(Client, AWrongSaslPasswordIsARefusalNotALoop) {
    make(QStringLiteral("wrong"));
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    peer.say(":srv CAP * LS :sasl");
    peer.say(":srv CAP talvoro ACK :sasl");
    peer.say("AUTHENTICATE +");
    peer.say(":srv 904 talvoro :SASL authentication failed");
    ASSERT_TRUE(waitFor([&] { return net->state() == NetState::Refused; }, 3000));
    EXPECT_EQ(states.last().second, "the server refused the SASL sign-in");
    clock.advance(600000);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(peer.connections, 1);
}

TEST_F(Client, UsesPassOnAServerWithoutCapOrSasl) {
    make(QStringLiteral("s3cret"));
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    peer.say(":srv 421 * CAP :Unknown command");
    ASSERT_TRUE(peer.gets("PASS :s3cret"));
    ASSERT_TRUE(peer.gets("USER talvoro 0 * :Talvoro bridge"));
    EXPECT_LT(peer.got.indexOf("PASS :s3cret"), peer.got.indexOf("NICK talvoro"));
    EXPECT_FALSE(peer.got.contains("CAP END"));
    welcome();
}

TEST_F(Client, AServerThatSaysNothingAboutCapStillGetsRegistered) {
    make({});
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    clock.advance(5000);
    ASSERT_TRUE(peer.gets("NICK talvoro"));
    welcome();
}

TEST_F(Client, IgnoresTagsAnswersPingAndNoticesADeadLink) {
    make({});
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    peer.say(":srv CAP * LS :message-tags server-time");
    ASSERT_TRUE(peer.gets("CAP END"));
    welcome();
    peer.say("@time=2026-01-01T00:00:00.000Z;msgid=x\\:y;+draft/reply=1 :Bob!b@h PRIVMSG #KEEP :\x02" "hi\x02 there");
    peer.say("@time=2026-01-01T00:00:01.000Z :Bob!b@h PRIVMSG talvoro :private");
    peer.say(":Bob!b@h NOTICE #keep :a notice");
    peer.say("PING :12345");
    ASSERT_TRUE(peer.gets("PONG :12345"));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].author, "Bob");
    EXPECT_EQ(heard[0].text, "hi there");
    // Silence: first a PING of its own, then the link is given up and tried again.
    clock.advance(IrcNetwork::kQuietMs + 10000);
    ASSERT_TRUE(peer.gets("PING :talvoro"));
    clock.advance(IrcNetwork::kDeadMs - IrcNetwork::kQuietMs + 5000);
    bool gaveUp = false;
    for (const auto& [state, why] : states) gaveUp = gaveUp || (state == NetState::Waiting && why == "nothing heard for 240 seconds");
    EXPECT_TRUE(gaveUp) << notes.join("\n").toStdString();
    ASSERT_TRUE(waitFor([&] { return peer.connections == 2; }, 3000));
}

TEST_F(Client, PacesItsLinesAndCountsWhatItCannotSend) {
    make({});
    ASSERT_TRUE(peer.gets("CAP LS 302"));
    peer.say(":srv 421 * CAP :Unknown command");
    welcome();
    QStringList lines;
    for (int k = 0; k < 150; ++k) lines << QStringLiteral("line %1").arg(k);
    net->send(lines);
    waitFor([&] { return peer.got.contains("PRIVMSG #Keep :line 4"); }, 3000);
    waitFor([] { return false; }, 50);
    EXPECT_FALSE(peer.got.contains("PRIVMSG #Keep :line 5")) << "more than a burst at once";
    clock.advance(3000);
    ASSERT_TRUE(peer.gets("PRIVMSG #Keep :line 7"));
    EXPECT_EQ(net->dropped(), 50); // a hundred waiting at most
    // Gone with the link: nothing said after a reconnect is stale talk.
    peer.drop();
    ASSERT_TRUE(waitFor([&] { return net->state() == NetState::Waiting; }, 3000));
}
