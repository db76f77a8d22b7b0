// The live console: the last lines on opening, then each new line with its
// colours as it is written, in small batches.
#include "webfixture.h"

#include <QJsonArray>
#include <QWebSocket>

using namespace talvoro;
using namespace talvoro::testing;

struct Live : WebFixture {};

TEST_F(Live, AWatcherGetsTheHistoryThenEachLineAsItIsWritten) {
    startWeb();
    logOn();
    Client c = signedIn();
    QList<QJsonObject> messages;
    QWebSocket ws(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
    req.setRawHeader("Cookie", c.cookie());
    ws.open(req);
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.first().value("type").toString(), "history");
    const QJsonArray history = messages.first().value("lines").toArray();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(quint64(history.last().toObject().value("n").toInteger()), feed.lines().back().number);

    server.talk("alice", "hello robot");
    auto lastLines = [&] {
        for (qsizetype i = messages.size() - 1; i > 0; --i)
            if (messages[i].value("type").toString() == "lines") return messages[i];
        return QJsonObject();
    };
    ASSERT_TRUE(waitFor([&] { return !lastLines().isEmpty(); })) << dump();
    const QJsonObject line = lastLines().value("lines").toArray().last().toObject();
    const QJsonArray segments = line.value("s").toArray();
    // The window's colours: olive brackets, yellow name, white text.
    ASSERT_EQ(segments.size(), 5) << QJsonDocument(line).toJson().constData();
    EXPECT_EQ(segments[1].toArray(), QJsonArray({"#808000", "<"}));
    EXPECT_EQ(segments[2].toArray(), QJsonArray({"#ffff00", "alice"}));
    EXPECT_EQ(segments[4].toArray(), QJsonArray({"#ffffff", "hello robot"}));
}
