// The robot's side: the engine library carried as a resource, written to
// the per-user library folder, registered and created by "Zorva.Bot".
#include "componenttest.h"
#include "enginehost.h"

#include <QString>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace comptest {
namespace {

using talvoro::talk::addProgramResource;
using talvoro::talk::WriteResourceFile;

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Install : public RegistryTest {
protected:
    void SetUp() override {
        // The built engine stands in for the program's own resource.
        static const std::string engine = read_file(VELWIN_LIBRARY);
        ASSERT_FALSE(engine.empty());
        addProgramResource("CUSTOM", 1337, reinterpret_cast<const unsigned char*>(engine.data()), engine.size());
        static const std::string small = "the resource bytes\n";
        addProgramResource("CUSTOM", 7, reinterpret_cast<const unsigned char*>(small.data()), small.size());
        resource = small;
    }
    QString q(const std::string& s) { return QString::fromStdString(s); }

    std::string resource;
    std::string target = scratch / "lib/sub/velwin.dat";
};

TEST_F(Install, ResourceFileIsWrittenWhenMissingKeptWhenEqualReplacedWhenDifferent) {
    QString why;
    ASSERT_TRUE(WriteResourceFile(7, q(target), &why)) << why.toStdString();  // folders are made
    EXPECT_EQ(read_file(target), resource);
    const ino_t first = inode_of(target);

    ASSERT_TRUE(WriteResourceFile(7, q(target), &why));
    EXPECT_EQ(inode_of(target), first);  // equal: not written again

    for (const std::string stale : {"an older engine, longer than the resource bytes\n", "the resource bytez\n", ""}) {
        SCOPED_TRACE(stale);
        write_file(target, stale);
        const ino_t before = inode_of(target);
        ASSERT_TRUE(WriteResourceFile(7, q(target), &why)) << why.toStdString();
        EXPECT_EQ(read_file(target), resource);
        EXPECT_NE(inode_of(target), before);  // renamed into place, not rewritten in place
    }
    // Nothing is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(target).parent_path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(Install, ResourceFileFailuresAreReported) {
    QString why;
    EXPECT_FALSE(WriteResourceFile(1338, q(target), &why));
    EXPECT_TRUE(why.contains("CUSTOM 1338")) << why.toStdString();

    fs::create_directories(target);
    EXPECT_FALSE(WriteResourceFile(7, q(target), &why));
    EXPECT_TRUE(why.contains("is a folder")) << why.toStdString();

    write_file(scratch / "plain", "");
    EXPECT_FALSE(WriteResourceFile(7, q(scratch / "plain/velwin.dat"), &why));
    EXPECT_TRUE(why.contains(q(scratch / "plain"))) << why.toStdString();
}

TEST_F(Install, InstallsRegistersAndCreatesTheEngine) {
    const std::string folder = scratch / "lib";
    QString why;
    std::unique_ptr<talvoro::talk::EngineObject> engine = talvoro::talk::installAndCreateEngine(q(folder), &why);
    ASSERT_TRUE(engine) << why.toStdString();
    EXPECT_EQ(read_file(folder + "/libvelwin.so"), read_file(VELWIN_LIBRARY));
    const velwin::registry::Registry reg = load_registry();
    const std::string* server = reg.value("HKCR\\CLSID\\{BDF19978-5BF9-11D4-A55D-0050041B91FF}\\InprocServer32");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(*server, fs::canonical(folder + "/libvelwin.so").string());

    // The object answers on a personality.
    fs::copy(std::string(COMPONENT_FIXTURES) + "/tiny", scratch / "tiny", fs::copy_options::recursive);
    const fs::path old = fs::current_path();
    fs::current_path(scratch / "tiny");
    std::int32_t ok = 0;
    engine->initialize("data\\zorva.ini", &ok);
    EXPECT_EQ(ok, 1);
    engine->setUserName("Kim");
    QByteArray reply;
    EXPECT_EQ(engine->respond("hello", &reply), 0);
    EXPECT_FALSE(reply.isEmpty());
    QByteArray plain;
    EXPECT_EQ(engine->stripurl("a<br>b", &plain), 0);
    EXPECT_EQ(plain, "a\nb");
    fs::current_path(old);

    // A second start finds everything in place and creates a new object.
    auto again = talvoro::talk::registeredEngineCreator(q(folder))(&why);
    EXPECT_TRUE(again) << why.toStdString();
}

TEST_F(Install, FailuresOfEachStepAreReported) {
    QString why;
    write_file(scratch / "plain", "");
    EXPECT_FALSE(talvoro::talk::installAndCreateEngine(q(scratch / "plain"), &why));
    EXPECT_TRUE(why.contains("plain")) << why.toStdString();

    ScopedEnv unwritable(velwin::registry::kPathVariable, scratch / "plain/registry");
    EXPECT_FALSE(talvoro::talk::installAndCreateEngine(q(scratch / "lib"), &why));
    EXPECT_TRUE(why.contains("could not be registered")) << why.toStdString();
}

#ifdef TALVORO_PROGRAM
TEST(ProgramFile, CarriesTheBuiltEngineByteForByte) {
    std::error_code ec;
    const auto built = fs::last_write_time(TALVORO_PROGRAM, ec);
    if (ec || built < fs::last_write_time(VELWIN_LIBRARY))
        GTEST_SKIP() << "the program is not built, or not since the engine changed";
    const std::string program = read_file(TALVORO_PROGRAM);
    const std::string engine = read_file(VELWIN_LIBRARY);
    ASSERT_FALSE(engine.empty());
    const auto at = std::search(program.begin(), program.end(),
                                std::boyer_moore_horspool_searcher(engine.begin(), engine.end()));
    EXPECT_NE(at, program.end());
}
#endif

TEST(LibraryFolder, EnvironmentChoosesTheFolder) {
    {
        ScopedEnv over(talvoro::talk::kLibraryFolderVariable, "/tmp/libs");
        EXPECT_EQ(talvoro::talk::defaultLibraryFolder(), "/tmp/libs");
    }
    ::unsetenv(talvoro::talk::kLibraryFolderVariable);
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(talvoro::talk::defaultLibraryFolder(), "/data/talvoro/lib");
}

}  // namespace
}  // namespace comptest
