// Self-registration of the engine library into a scratch registry, and
// creation by programmatic identifier the way a host does it.
#include "componenttest.h"

namespace comptest {
namespace {

namespace host = velwin::host;

const std::string kClass = "HKCR\\CLSID\\{BDF19978-5BF9-11D4-A55D-0050041B91FF}";
const std::string kTypeLib = "HKCR\\TypeLib\\{BDF1996B-5BF9-11D4-A55D-0050041B91FF}\\1.0";
const std::string kInterface = "HKCR\\Interface\\{BDF19977-5BF9-11D4-A55D-0050041B91FF}";

class Registration : public RegistryTest {
protected:
    void register_engine() {
        std::string why;
        ASSERT_TRUE(host::register_library(installed_library(), &why)) << why;
    }
    // Creates by identifier; on success checks the object and releases it.
    bool create(const std::string& progId, std::string* why, host::Library* lib = nullptr) {
        velwin::IZorvaBot* bot = nullptr;
        if (!host::create_by_prog_id(progId, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot), lib, why))
            return false;
        velwin::ZorvaStateEnum state = velwin::ZorvaStateInitialized;
        EXPECT_EQ(bot->get_state(&state), velwin::kOk);
        EXPECT_EQ(state, velwin::ZorvaStateUninitialized);
        bot->Release();
        return true;
    }
};

TEST_F(Registration, WritesEveryEntryOfTheClassAndItsTypeLibrary) {
    register_engine();
    const std::string lib = installed_library();
    const std::string folder = lib.substr(0, lib.rfind('/') + 1);
    struct Expect {
        std::string key, name, value;
    };
    const Expect expected[] = {
        {"HKCR\\Zorva.Bot.1", "", "Zorva Bot Class"},
        {"HKCR\\Zorva.Bot.1\\CLSID", "", "{BDF19978-5BF9-11D4-A55D-0050041B91FF}"},
        {"HKCR\\Zorva.Bot", "", "Zorva Bot Class"},
        {"HKCR\\Zorva.Bot\\CLSID", "", "{BDF19978-5BF9-11D4-A55D-0050041B91FF}"},
        {"HKCR\\Zorva.Bot\\CurVer", "", "Zorva.Bot.1"},
        {kClass, "", "Zorva Bot Class"},
        {kClass + "\\ProgID", "", "Zorva.Bot.1"},
        {kClass + "\\VersionIndependentProgID", "", "Zorva.Bot"},
        {kClass + "\\InprocServer32", "", lib},
        {kClass + "\\InprocServer32", "ThreadingModel", "Both"},
        {kClass + "\\TypeLib", "", "{BDF1996B-5BF9-11D4-A55D-0050041B91FF}"},
        {kTypeLib, "", "ZorvaBot 1.0 Type Library"},
        {kTypeLib, "Name", "COM_ZORVALib"},
        {kTypeLib + "\\409\\linux", "", lib},
        {kTypeLib + "\\HELPDIR", "", folder},
        {kTypeLib + "\\Types\\ZorvaStateEnum", "", "{F1D60880-63E0-11D4-A55F-0050041B91FF}"},
        {kTypeLib + "\\Types\\ZorvaStateEnum", "ZorvaStateUninitialized", "0"},
        {kTypeLib + "\\Types\\ZorvaStateEnum", "ZorvaStateInitialized", "1"},
        {kTypeLib + "\\Types\\IZorvaBot", "HelpString", "IZorvaBot Interface"},
        {kTypeLib + "\\Types\\IZorvaBot\\respond", "", "5"},
        {kTypeLib + "\\Types\\IZorvaBot\\respond", "HelpString", "method respond"},
        {kTypeLib + "\\Types\\IZorvaBot\\UserName\\put", "", "9"},
        {kTypeLib + "\\Types\\ZorvaBot", "Default", "IZorvaBot"},
        {kInterface, "", "IZorvaBot"},
        {kInterface + "\\TypeLib", "Version", "1.0"},
    };
    const velwin::registry::Registry reg = load_registry();
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.key + " / " + e.name);
        const std::string* value = reg.value(e.key, e.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, e.value);
    }
    const velwin::registry::Key* programmable = reg.key(kClass + "\\Programmable");
    ASSERT_NE(programmable, nullptr);
    EXPECT_TRUE(programmable->values.empty());

    // Registering again changes nothing.
    const std::string once = registry_text();
    register_engine();
    EXPECT_EQ(registry_text(), once);
}

TEST_F(Registration, CreatesByEitherIdentifierFromTheRegisteredLibrary) {
    register_engine();
    for (const char* id : {"Zorva.Bot", "Zorva.Bot.1", "zorva.bot"}) {
        SCOPED_TRACE(id);
        host::Resolved found;
        std::string why;
        ASSERT_TRUE(host::resolve(id, found, &why)) << why;
        EXPECT_TRUE(velwin::registry::same_name(found.progId, "Zorva.Bot.1"));
        EXPECT_EQ(found.clsid, velwin::kClsidZorvaBot);
        EXPECT_EQ(found.libraryPath, installed_library());
        host::Library lib;
        EXPECT_TRUE(create(id, &why, &lib)) << why;
        EXPECT_EQ(lib.path, installed_library());
    }
}

TEST_F(Registration, UnregisteringRemovesItsEntriesOnlyAndCreationThenFails) {
    // Someone else's entries, including ones that look like ours.
    write_file(registry_path,
               "[HKCR\\Other.Thing]\n@=\"Other\"\n"
               "[HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32]\n@=\"/x/libother.so\"\n"
               "[HKCR\\Zorva.Bot.2]\n@=\"Newer\"\n"
               "[HKCR\\Zorva.Bot\\Extra]\n\"Note\"=\"kept\"\n");
    const std::string before = load_registry().text();
    register_engine();
    std::string why;
    ASSERT_TRUE(create("Zorva.Bot", &why)) << why;

    ASSERT_TRUE(host::unregister_library(installed_library(), &why)) << why;
    const velwin::registry::Registry reg = load_registry();
    EXPECT_EQ(reg.text(), before);
    EXPECT_FALSE(reg.has_key(kClass));
    EXPECT_FALSE(reg.has_key(kInterface));
    EXPECT_FALSE(reg.has_key("HKCR\\TypeLib"));

    EXPECT_FALSE(create("Zorva.Bot.1", &why));
    EXPECT_NE(why.find("no component is registered as \"Zorva.Bot.1\""), std::string::npos) << why;
    EXPECT_NE(why.find(registry_path), std::string::npos) << why;
}

TEST_F(Registration, EveryBrokenRoadEndsInAClearError) {
    const std::string lib = installed_library();
    write_file(scratch / "garbage.so", "this is not a library");
    const std::string clsid = "{BDF19978-5BF9-11D4-A55D-0050041B91FF}";
    const std::string other = "{BDF19978-5BF9-11D4-A55D-0050041B9100}";
    auto entries = [](const std::string& id, const std::string& cls, const std::string& path) {
        return "[HKCR\\" + id + "]\n@=\"x\"\n[HKCR\\" + id + "\\CLSID]\n@=\"" + cls + "\"\n[HKCR\\CLSID\\" + cls +
               "\\InprocServer32]\n@=\"" + path + "\"\n";
    };
    struct Case {
        std::string name, registry, progId, expect;
    };
    const Case cases[] = {
        {"empty registry", "", "Zorva.Bot", "no component is registered as \"Zorva.Bot\""},
        {"dangling CurVer", "[HKCR\\Zorva.Bot\\CurVer]\n@=\"Zorva.Bot.9\"\n", "Zorva.Bot",
         "no component is registered as \"Zorva.Bot.9\""},
        {"no class id", "[HKCR\\Zorva.Bot]\n@=\"x\"\n", "Zorva.Bot", "names no class identifier"},
        {"bad class id", "[HKCR\\Zorva.Bot\\CLSID]\n@=\"{nonsense}\"\n", "Zorva.Bot", "malformed class identifier"},
        {"class not registered", "[HKCR\\Zorva.Bot\\CLSID]\n@=\"" + clsid + "\"\n", "Zorva.Bot", "is not registered"},
        {"no library", "[HKCR\\Zorva.Bot\\CLSID]\n@=\"" + clsid + "\"\n[HKCR\\CLSID\\" + clsid + "]\n@=\"x\"\n",
         "Zorva.Bot", "no library is registered"},
        {"missing file", entries("Zorva.Bot", clsid, scratch / "gone.so"), "Zorva.Bot", "gone.so does not exist"},
        {"a folder", entries("Zorva.Bot", clsid, scratch.path()), "Zorva.Bot", "is not a file"},
        {"not a library", entries("Zorva.Bot", clsid, scratch / "garbage.so"), "Zorva.Bot", "cannot load the library"},
        {"wrong class", entries("Zorva.Bot", other, lib), "Zorva.Bot", "does not serve the class " + other},
        {"damaged registry", "junk\n", "Zorva.Bot", "is damaged"},
        {"a path for a name", "", "..\\Zorva.Bot", "no component is registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(registry_path, c.registry);
        void* object = reinterpret_cast<void*>(1);
        std::string why;
        EXPECT_FALSE(host::create_by_prog_id(c.progId, velwin::kIidZorvaBot, &object, nullptr, &why));
        EXPECT_NE(why.find(c.expect), std::string::npos) << why;
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(Registration, RegisteringIntoAnUnwritablePlaceFails) {
    write_file(scratch / "file", "");
    ScopedEnv env(velwin::registry::kPathVariable, scratch / "file/registry");
    std::string why;
    EXPECT_FALSE(host::register_library(installed_library(), &why));
    EXPECT_NE(why.find("DllRegisterServer"), std::string::npos) << why;
    EXPECT_NE(why.find(scratch / "file/registry"), std::string::npos) << why;
}

}  // namespace
}  // namespace comptest

namespace comptest {
namespace {

// velwin-chat takes the registered engine when there is one.
class ChatTool : public RegistryTest {
protected:
    // The tool's last line is its reply to "hello".
    static bool answered(const std::string& out) {
        const auto end = out.find_last_not_of('\n');
        if (end == std::string::npos) return false;
        const auto start = out.rfind('\n', end);
        const std::string last = out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
        return !last.empty() && last.find("velwin-chat:") == std::string::npos;
    }
    std::string run() {
        fs::copy(std::string(COMPONENT_FIXTURES) + "/tiny", scratch / "tiny",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string command = "echo hello | '" + std::string(VELWIN_CHAT) + "' --verbose --user Kim --dir '" +
                                    (scratch / "tiny") + "' 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, pipe)) out += buf;
            ::pclose(pipe);
        }
        return out;
    }
};

TEST_F(ChatTool, UsesTheRegisteredEngineElseTheOneBesideIt) {
    std::string out = run();
    EXPECT_NE(out.find("using the library beside the program"), std::string::npos) << out;
    EXPECT_TRUE(answered(out)) << out;

    std::string why;
    ASSERT_TRUE(velwin::host::register_library(installed_library(), &why)) << why;
    out = run();
    EXPECT_NE(out.find("created the engine by \"Zorva.Bot\" (registered library " + installed_library() + ")"),
              std::string::npos)
        << out;
    EXPECT_TRUE(answered(out)) << out;

    // Registered but broken: said even without --verbose, and the tool goes on.
    fs::path moved = scratch / "moved.so";
    write_file(registry_path, read_file(registry_path).replace(read_file(registry_path).find(installed_library()),
                                                               installed_library().size(), moved.string()));
    out = run();
    EXPECT_NE(out.find("registered but unusable"), std::string::npos) << out;
    EXPECT_NE(out.find("beside the program"), std::string::npos) << out;
}

}  // namespace
}  // namespace comptest
