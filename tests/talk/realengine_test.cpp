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

TEST_F(TalkTest, RealEngineAnswersTalkInLowerCase) {
    const QString build = TALK_BUILD_DIR;
    const QString library = build + "/lib/libvelwin.so";
    const QString personality = build + "/bin/BotType/default";
    if (!QFileInfo::exists(library) || !QFileInfo(personality + "/data").isDir())
        GTEST_SKIP() << "needs the built velwin library and the default personality";

    // A copy, since the engine writes its work files into the folder.
    ASSERT_TRUE(copyTree(personality, home.path() + "/BotType/default"));
    talk.createEngine() = VelwinEngine::creator(library.toStdString());
    QString error;
    ASSERT_TRUE(talk.restartEngine(&error)) << error.toStdString();
    QFile log(home.path() + "/BotType/default/errors.txt"); // the engine's own messages
    log.open(QIODevice::ReadOnly);
    ASSERT_TRUE(view.messageBoxes.isEmpty()) << view.messageBoxes.join(", ").toStdString() << "\n"
                                             << log.readAll().toStdString();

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
