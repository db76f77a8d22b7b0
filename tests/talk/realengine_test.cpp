// With the built engine library and the default personality: a talk line
// from a user is answered in the channel, lower case and cleaned.
#include "talkfixture.h"
#include "velwinengine.h"
#include "wiretext.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace talvoro::talk::testing {
namespace {

bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    if (!QDir().mkpath(to))
        return false;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (QFileInfo(path).isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

// Starts the built engine on a copy of the built default personality (the
// engine writes its work files and sessions into the folder).
class RealEngineTest : public TalkTest {
  protected:
    void SetUp() override {
        TalkTest::SetUp();
        const QString build = TALK_BUILD_DIR;
        library = build + "/lib/libvelwin.so";
        source = build + "/bin/BotType/default";
    }
    bool available() const {
        return QFileInfo::exists(library) && QFileInfo(source + "/data").isDir();
    }
    void start() {
        ASSERT_TRUE(copyTree(source, personality()));
        talk.createEngine() = VelwinEngine::creator(library.toStdString());
        QString error;
        ASSERT_TRUE(talk.restartEngine(&error)) << error.toStdString();
        QFile log(personality() + "/errors.txt"); // the engine's own messages
        log.open(QIODevice::ReadOnly);
        ASSERT_TRUE(view.messageBoxes.isEmpty())
            << view.messageBoxes.join(", ").toStdString() << "\n"
            << log.readAll().toStdString();
    }
    QString personality() const { return home.path() + "/BotType/default"; }

    QString library, source;
};

TEST_F(RealEngineTest, AnswersTalkInLowerCase) {
    if (!available())
        GTEST_SKIP() << "needs the built velwin library and the default personality";
    ASSERT_NO_FATAL_FAILURE(start());

    event(0x05, "Kim", "Hello there, what is your name?");
    clock.advance(60000);
    ASSERT_FALSE(packets.isEmpty());
    EXPECT_TRUE(packets[0].startsWith("\xFF\x0E"));
    for (const QByteArray& line : sent()) {
        SCOPED_TRACE(line.constData());
        EXPECT_FALSE(line.isEmpty());
        EXPECT_EQ(line, lowerCodePage(line));
        for (char bad : {'<', '>', '/', '\\', '\r', '\n'})
            EXPECT_FALSE(line.contains(bad)) << bad;
    }
}

TEST_F(RealEngineTest, KeepsEachChatterApart) {
    if (!available())
        GTEST_SKIP() << "needs the built velwin library and the default personality";
    ASSERT_NO_FATAL_FAILURE(start());
    // Whispers, so every reply says whom it is for.
    auto whisper = [&](const QByteArray& user, const QByteArray& text) {
        const qsizetype before = packets.size();
        event(0x04, user, text);
        clock.advance(60000);
        return sent().mid(before).join(' ').toStdString();
    };
    const auto npos = std::string::npos;
    whisper("Kim", "my name is Kimberly");
    whisper("Lee", "my name is Lee");
    EXPECT_EQ(whisper("Kim", "what is my name?"), "/w Kim i know you as kimberly. ");
    EXPECT_EQ(whisper("Lee", "what is my name?"), "/w Lee i know you as lee. ");

    // A follow-up belongs to the chatter who was asked.
    EXPECT_NE(whisper("Kim", "what games do you play").find("do you play starcraft?"), npos);
    const std::string lee = whisper("Lee", "yeah");
    EXPECT_EQ(lee.find("which race"), npos) << lee;
    const std::string kim = whisper("Kim", "yeah");
    EXPECT_NE(kim.find("which race do you play"), npos) << kim;

    const QStringList kept = QDir(personality() + "/log/sessions").entryList(QDir::Files);
    EXPECT_EQ(kept.join(' ').toStdString(), "u_kim.txt u_lee.txt");
}

TEST_F(TalkTest, MissingEngineLibraryIsReported) {
    ASSERT_TRUE(QDir(home.path()).mkpath("BotType/default"));
    talk.createEngine() = VelwinEngine::creator("/nonexistent/libvelwin.so");
    QString error;
    EXPECT_FALSE(talk.restartEngine(&error));
    EXPECT_TRUE(error.contains("/nonexistent/libvelwin.so"));
    EXPECT_EQ(console.fades.last().text, "[BOT] " + error);
    EXPECT_EQ(talk.binding.AIML(), nullptr);
}

} // namespace
} // namespace talvoro::talk::testing
