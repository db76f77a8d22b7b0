#include "consolewriter.h"
#include "settings.h"
#include "shelltestutil.h"
#include "texteditsurface.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>

using namespace talvoro;
using talvoro::testing::fileBytes;
using talvoro::testing::HomeDir;

namespace {

const QDateTime kNow(QDate(2004, 12, 31), QTime(23, 59, 58));

QString stampAt(const QDateTime& t) {
    return QLatin1Char('[') + ConsoleWriter::timeText(t.time()) + QStringLiteral("] ");
}

// The colour the console shows for the character at a position.
Rgb colorAt(QTextEdit& edit, int position) {
    QTextCursor c(edit.document());
    c.setPosition(position + 1);
    const QColor q = c.charFormat().foreground().color();
    return {q.red(), q.green(), q.blue()};
}

struct ConsoleFixture : ::testing::Test {
    HomeDir home;
    QTextEdit edit;
    TextEditSurface surface{edit};
    Settings settings;
    QDateTime now = kNow;
    ConsoleWriter writer{surface, settings, home.path(), [this] { return now; }};

    QString text() const { return edit.toPlainText(); }
    QString logPath() const { return writer.logFilePath(now); }
};

TEST_F(ConsoleFixture, FadeLineColoursMatchTheWorkedExamples) {
    const int start = int(stampAt(now).size());
    writer.writeFadeLine("[BOT] Loaded settings.", 120, 220, 120);
    EXPECT_EQ(text(), stampAt(now) + "[BOT] Loaded settings.\n");
    EXPECT_EQ(colorAt(edit, 0), (Rgb{255, 255, 255})); // timestamp in white
    EXPECT_EQ(colorAt(edit, start), (Rgb{170, 255, 170}));
    EXPECT_EQ(colorAt(edit, start + 1), (Rgb{165, 255, 165}));
    EXPECT_EQ(colorAt(edit, start + 21), (Rgb{55, 155, 55}));

    struct Case {
        QString text;
        Rgb base;
        QList<Rgb> shown;
    } cases[] = {
        {"abc", {255, 255, 255}, {{255, 255, 255}, {220, 220, 220}, {135, 135, 135}}},
        {"x", {10, 250, 100}, {{60, 255, 150}}},
        {"zero", {255, 0, 0}, {{255, 50, 50}, {255, 50, 50}, {255, 50, 50}, {255, 50, 50}}},
    };
    for (const Case& c : cases) {
        edit.clear();
        writer.writeFadeLine(c.text, c.base.r, c.base.g, c.base.b);
        for (int k = 0; k < c.shown.size(); ++k)
            EXPECT_EQ(colorAt(edit, start + k), c.shown[k]) << c.text.toStdString() << " char " << k;
    }
}

TEST(FadeColors, HalvesRoundToEven) {
    // Base 5 over 2 characters: 5 - 2.5 = 2.5 shows as 2 (+50), not 3.
    const QList<Rgb> c = ConsoleWriter::fadeColors(2, 5, 5, 5);
    EXPECT_EQ(c[1], (Rgb{52, 52, 52}));
    // 7 over 2: 7 - 3.5 = 3.5 shows as 4.
    EXPECT_EQ(ConsoleWriter::fadeColors(2, 7, 7, 7)[1], (Rgb{54, 54, 54}));
}

TEST_F(ConsoleFixture, EmptyFadeTextWritesOnlyStampAndLineEnd) {
    writer.writeFadeLine("", 120, 220, 120);
    EXPECT_EQ(text(), stampAt(now) + "\n");
}

TEST_F(ConsoleFixture, ColorLineWritesSegmentsInTheirColours) {
    writer.writeColorLine({{{0, 128, 128}, "<"}, {{0, 255, 255}, "bot"}, {{0, 128, 128}, "> "},
                           {{255, 255, 255}, "hi"}});
    const int start = int(stampAt(now).size());
    EXPECT_EQ(text(), stampAt(now) + "<bot> hi\n");
    EXPECT_EQ(colorAt(edit, start + 1), (Rgb{0, 255, 255}));
    EXPECT_EQ(colorAt(edit, start + 6), (Rgb{255, 255, 255}));
}

TEST_F(ConsoleFixture, EveryKindOfLineTrimsPastTheLimit) {
    const struct {
        const char* kind;
        std::function<void()> write;
        QString shown; // what the line adds after its timestamp
    } kinds[] = {
        {"segments", [&] { writer.writeColorLine({{{}, "next"}}); }, "next\n"},
        {"fade", [&] { writer.writeFadeLine("[BOT] fade", 200, 200, 200); }, "[BOT] fade\n"},
        {"empty fade", [&] { writer.writeFadeLine("", 120, 220, 120); }, "\n"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        edit.clear();
        writer.writeColorLine({{{}, QString(ConsoleWriter::kTrimAbove - 20, 'a')}});
        const int below = surface.length();
        ASSERT_LE(below, ConsoleWriter::kTrimAbove);
        k.write(); // not past the limit yet: nothing goes
        const int full = surface.length();
        EXPECT_EQ(full, below + int(stampAt(now).size() + k.shown.size()));
        ASSERT_GT(full, ConsoleWriter::kTrimAbove);
        k.write();
        EXPECT_EQ(surface.length(), full - ConsoleWriter::kTrimCount + int(stampAt(now).size() + k.shown.size()));
        EXPECT_TRUE(text().endsWith(k.shown));
    }
}

TEST_F(ConsoleFixture, LinesOfOneTurnAreInTheDocumentAtOnceAndTheViewFollowsTheEnd) {
    edit.resize(300, 120);
    edit.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 200; ++i) writer.writeColorLine({{{10, 20, 30}, QString("line %1").arg(i)}});
    // Before the event loop turns, the text and its colours are complete.
    EXPECT_TRUE(text().endsWith("line 199\n"));
    EXPECT_EQ(colorAt(edit, int(text().size()) - 3), (Rgb{10, 20, 30}));
    QCoreApplication::processEvents();
    QScrollBar* bar = edit.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ConsoleFixture, LogGetsOneLinePerCallWhileLoggingIsOn) {
    settings.logging = true;
    writer.writeFadeLine("first\r\nline", 255, 255, 255); // shown as two lines, logged as one
    writer.writeColorLine({{{}, "segments are not logged"}});
    writer.logChatLine(QString::fromUtf8("caf\xc3\xa9"));
    settings.logging = false;
    writer.writeFadeLine("not logged", 255, 255, 255);
    writer.logChatLine("not logged either");

    EXPECT_TRUE(text().contains("first\nline"));
    const QByteArray stamp = stampAt(now).toLatin1();
    EXPECT_EQ(fileBytes(logPath()), stamp + "firstline\r\n" + stamp + "caf\xe9\r\n");
    QString date = ConsoleWriter::dateText(now.date());
    EXPECT_TRUE(logPath().endsWith("/Logs/Tv-" + date.replace('/', '-') + ".txt"));
    if (QLocale::system().language() == QLocale::C) {
        EXPECT_TRUE(logPath().endsWith("/Logs/Tv-12-31-2004.txt"));
    }
}

TEST_F(ConsoleFixture, MidnightMovesToTheNextDaysFile) {
    settings.logging = true;
    writer.logChatLine("old day");
    const QString first = logPath();
    now = now.addSecs(5);
    writer.logChatLine("new day");
    ASSERT_NE(logPath(), first);
    EXPECT_TRUE(fileBytes(first).contains("old day"));
    EXPECT_TRUE(fileBytes(logPath()).contains("new day"));
    EXPECT_FALSE(fileBytes(logPath()).contains("old day"));
}

TEST(ConsoleLog, UnwritableLogIsReportedOnceAndTheConsoleGoesOn) {
    HomeDir home({}, /*withLogs=*/false);
    QTextEdit edit;
    TextEditSurface surface(edit);
    Settings settings;
    settings.logging = true;
    ConsoleWriter writer(surface, settings, home.path(), [] { return kNow; });
    for (int i = 0; i < 3; ++i) writer.writeFadeLine(QString("line %1").arg(i), 200, 200, 200);
    const QStringList lines = edit.toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("line 0"));
    EXPECT_TRUE(lines[1].contains("] [BOT] Cannot write the chat log"));
    EXPECT_TRUE(lines[3].endsWith("line 2"));
    EXPECT_FALSE(QFile::exists(home.path() + "/Logs"));
}

} // namespace
