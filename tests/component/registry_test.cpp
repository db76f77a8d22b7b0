// The registry file itself: its text form, damaged files, removal of whole
// trees, and updates from several processes at once.
#include "componenttest.h"

#include <sys/wait.h>
#include <unistd.h>

using velwin::registry::Registry;

namespace comptest {
namespace {

TEST_F(RegistryTest, TextRoundTripKeepsValuesAndLooksUpWithoutCase) {
    Registry reg;
    reg.set_value("HKCR\\Thing", "", "plain");
    reg.set_value("HKCR\\Thing\\Sub", "Path", "C:\\dir\\\"quoted\"\nnext line\r");
    reg.create_key("HKCR\\Thing\\Empty");
    std::string why;
    ASSERT_TRUE(reg.save(registry_path, &why)) << why;

    Registry back = load_registry();
    EXPECT_EQ(back.text(), reg.text());
    ASSERT_NE(back.value("hkcr\\THING\\sub", "path"), nullptr);
    EXPECT_EQ(*back.value("HKCR\\Thing\\Sub", "Path"), "C:\\dir\\\"quoted\"\nnext line\r");
    EXPECT_NE(back.key("HKCR\\Thing\\Empty"), nullptr);
    EXPECT_TRUE(back.has_key("HKCR\\thing"));
    EXPECT_EQ(back.value("HKCR\\Thing\\Sub"), nullptr);  // no default value there
    EXPECT_EQ(back.value("HKCR\\Nothing"), nullptr);
}

TEST_F(RegistryTest, MissingFileIsEmptyAndDamagedFileIsRefused) {
    EXPECT_TRUE(load_registry().keys().empty());

    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"@=\"x\"\n", "line 1"},
        {"[HKCR\\A]\nname=\"x\"\n", "quoted"},
        {"[HKCR\\A]\n@=\"unterminated\n", "quoted string"},
        {"[HKCR\\A]\n@ \"x\"\n", "="},
        {"; fine\n\n[]\n", "line 3"},
        {"[HKCR\\A]\n@=\"x\" \"y\"\n", "text after the value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(registry_path, c.text);
        Registry reg;
        std::string why;
        EXPECT_FALSE(reg.load(registry_path, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // An update never overwrites what it could not read.
        EXPECT_FALSE(velwin::registry::update(registry_path, [](Registry& r) { r.set_value("HKCR\\B", "", "y"); }, &why));
        EXPECT_EQ(read_file(registry_path), c.text);
    }
}

TEST_F(RegistryTest, RemoveTreeTakesOnlyThatKeyAndWhatLiesBelowIt) {
    Registry reg;
    reg.set_value("HKCR\\Zorva.Bot", "", "a");
    reg.set_value("HKCR\\Zorva.Bot\\CurVer", "", "b");
    reg.set_value("HKCR\\Zorva.Bot.1", "", "c");  // shares the prefix, not the key
    reg.set_value("HKCR\\Zorva.Botany", "", "d");
    reg.remove_tree("HKCR\\zorva.bot");
    EXPECT_FALSE(reg.has_key("HKCR\\Zorva.Bot"));
    EXPECT_TRUE(reg.has_key("HKCR\\Zorva.Bot.1"));
    EXPECT_TRUE(reg.has_key("HKCR\\Zorva.Botany"));

    reg.set_value("HKCR\\Parent\\Child", "", "x");
    reg.create_key("HKCR\\Parent");
    reg.remove_key_if_empty("HKCR\\Parent");  // its entry goes, the key lives on through its child
    EXPECT_EQ(reg.key("HKCR\\Parent"), nullptr);
    EXPECT_TRUE(reg.has_key("HKCR\\Parent"));
    reg.remove_tree("HKCR\\Parent\\Child");
    EXPECT_FALSE(reg.has_key("HKCR\\Parent"));
    reg.set_value("HKCR\\Kept", "", "v");
    reg.remove_key_if_empty("HKCR\\Kept");
    EXPECT_TRUE(reg.has_key("HKCR\\Kept"));
}

TEST_F(RegistryTest, UpdatesFromSeveralProcessesAreAllKeptAndLeaveNoTemporaryFiles) {
    constexpr int kProcesses = 4, kUpdates = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kUpdates; ++i)
                ok = ok && velwin::registry::update(registry_path, [&](Registry& r) {
                    r.set_value("HKCR\\P" + std::to_string(p) + "\\" + std::to_string(i), "", "v");
                }, nullptr);
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(load_registry().keys().size(), static_cast<std::size_t>(kProcesses * kUpdates));
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry" || name == "registry.lock") << name;
    }
}

TEST(RegistryPath, EnvironmentChoosesTheFile) {
    ScopedEnv over(velwin::registry::kPathVariable, "/tmp/elsewhere/reg");
    EXPECT_EQ(velwin::registry::default_path(), "/tmp/elsewhere/reg");
    ::unsetenv(velwin::registry::kPathVariable);
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(velwin::registry::default_path(), "/data/talvoro/registry");
    ::unsetenv("XDG_DATA_HOME");
    ScopedEnv home("HOME", "/home/kim");
    EXPECT_EQ(velwin::registry::default_path(), "/home/kim/.local/share/talvoro/registry");
}

}  // namespace
}  // namespace comptest
