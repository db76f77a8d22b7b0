// The live console: the last lines on opening, then each new line with its
// colours as it is written, in small batches.
#include "webfixture.h"

#include <QJsonArray>
#include <QRegularExpression>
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

TEST_F(Live, ABatchCarriesTheLastFiveHundredLinesAndSaysHowManyItSkipped) {
    startWeb();
    Client c = signedIn();
    QList<QJsonObject> messages;
    QWebSocket ws(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
    QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(web->port())));
    req.setRawHeader("Cookie", c.cookie());
    ws.open(req);
    ASSERT_TRUE(waitFor([&] { return messages.size() >= 2; }));
    const quint64 seen = quint64(messages.first().value("lines").toArray().last().toObject().value("n").toInteger());

    // 600 lines before the next batch goes out: the last 500 go, 100 are counted.
    for (int i = 0; i < 600; ++i) robot->note(QStringLiteral("line %1 <b>\"x\"</b>").arg(i), {1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return messages.last().value("type") == "lines"; })) << dump();
    const QJsonObject batch = messages.last();
    const QJsonArray lines = batch.value("lines").toArray();
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(batch.value("skipped").toInt(), 100);
    EXPECT_EQ(quint64(lines.first().toObject().value("n").toInteger()), seen + 101);
    QString text;
    for (const QJsonValue& piece : lines.last().toObject().value("s").toArray()) {
        EXPECT_TRUE(QRegularExpression("^#[0-9a-f]{6}$").match(piece.toArray().at(0).toString()).hasMatch());
        text += piece.toArray().at(1).toString();
    }
    EXPECT_TRUE(text.endsWith("line 599 <b>\"x\"</b>")) << text.toStdString();

    // A second watcher's history and the next batch meet without a line twice.
    QList<QJsonObject> second;
    QWebSocket ws2(QStringLiteral("http://127.0.0.1:%1").arg(web->port()));
    QObject::connect(&ws2, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { second << QJsonDocument::fromJson(m.toUtf8()).object(); });
    robot->note(QStringLiteral("before the second"), {1, 2, 3});
    ws2.open(req);
    ASSERT_TRUE(waitFor([&] { return second.size() >= 2; }));
    robot->note(QStringLiteral("after the second"), {1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return second.last().value("type") == "lines"; }));
    const quint64 historyEnd = quint64(second.first().value("lines").toArray().last().toObject().value("n").toInteger());
    EXPECT_EQ(quint64(second.last().value("lines").toArray().first().toObject().value("n").toInteger()), historyEnd + 1);
}
