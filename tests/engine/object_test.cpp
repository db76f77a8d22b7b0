// The engine object through the library boundary: statuses and out-values of
// every member, text conversion, the entry points and reference counting.
#include "core_testutil.h"
#include "object_testutil.h"

using enginetest::BotRef;
using enginetest::EngineLibrary;
using enginetest::read_file;
using enginetest::ScratchDir;
using velwin::HResult;

namespace {

// Each test works in its own copy of the tiny personality, with that folder as the current one, so
// relative names such as errors.txt refer to the copy. A library that did not load fails SetUp,
// and gtest then skips the test body.
class ZorvaObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EngineLibrary::get().loaded()) << dlerror();
        std::filesystem::copy(std::string(ENGINE_FIXTURES) + "/tiny", dir.path(),
                              std::filesystem::copy_options::recursive);
    }
    // Copies and frees a string the engine handed out, so it must be called once for each string
    // received.
    std::u16string take(char16_t* s) { return EngineLibrary::get().take(s); }

    ScratchDir dir;
    // Declared after dir because it needs the path; it is also destroyed first, while the folder
    // still exists.
    enginetest::InDir in{dir.path()};
};

}  // namespace

TEST_F(ZorvaObject, BeforeStartUpOnlyStateAndGetVarWork) {
    BotRef bot;
    ASSERT_TRUE(bot.get());
    // The 7 and the pointer to keep are markers that show whether a refused call writes its
    // out-value. respond and stripurl leave the pointer alone, while loadvars and savevars set the
    // number to 0.
    std::int32_t ret = 7;
    char16_t keep[] = u"previous";
    char16_t* text = keep;

    EXPECT_EQ(bot->respond(u"hello", &text), 1);
    EXPECT_EQ(text, keep);  // left as it was
    EXPECT_EQ(bot->stripurl(u"a<br>b", &text), 1);
    EXPECT_EQ(text, keep);
    EXPECT_EQ(bot->loadvars(u"log\\localuser.txt", &ret), 1);
    EXPECT_EQ(ret, 0);
    ret = 7;
    EXPECT_EQ(bot->savevars(u"out.txt", &ret), 1);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(bot->put_UserName(u"bob"), 1);

    char16_t* value = nullptr;
    // take gives an empty string for null as well, so the test does not tell null from empty. The
    // calls that follow must overwrite value, because take has freed whatever it pointed to.
    EXPECT_EQ(bot->get_BotName(&value), 1);
    EXPECT_EQ(take(value), u"");
    EXPECT_EQ(bot->get_UserName(&value), 1);
    EXPECT_EQ(take(value), u"");
    EXPECT_EQ(bot->getVar(u"botname", &value), 0);
    EXPECT_EQ(take(value), u"");
    // Starts from the opposite value, so a call that wrote nothing would be noticed.
    velwin::ZorvaStateEnum state = velwin::ZorvaStateInitialized;
    EXPECT_EQ(bot->get_state(&state), 0);
    EXPECT_EQ(state, velwin::ZorvaStateUninitialized);
    EXPECT_FALSE(std::filesystem::exists("out.txt"));
}

TEST_F(ZorvaObject, InitializeOpensTheErrorLogAndStartsTheEngine) {
    BotRef bot;
    std::int32_t ret = 7;
    EXPECT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 0);
    EXPECT_EQ(ret, 1);
    velwin::ZorvaStateEnum state{};
    bot->get_state(&state);
    EXPECT_EQ(state, velwin::ZorvaStateInitialized);
    const std::string log = read_file("errors.txt");
    // The opening entry ends in a carriage return and line feed, the loader's messages in a plain
    // line feed. Only the start is compared, which leaves room for later entries.
    EXPECT_EQ(log.rfind("Error log opened\r\nLoading original ZORVA AIML files:\n\nAdding aiml\\hello.aiml...Added.\n", 0), 0u)
        << log;
    EXPECT_TRUE(std::filesystem::exists("data/patterns.txt"));

    // A second initialize is refused and leaves errors.txt alone.
    std::filesystem::remove("errors.txt");
    ret = 7;
    EXPECT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 1);
    EXPECT_EQ(ret, 0);
    EXPECT_FALSE(std::filesystem::exists("errors.txt"));

    // Another object of the same process has its own state.
    BotRef other;
    other->get_state(&state);
    EXPECT_EQ(state, velwin::ZorvaStateUninitialized);
}

TEST_F(ZorvaObject, InitializeFailures) {
    // The cast gives the null pointer the type of the other element; without it the braced list
    // would have no single element type.
    for (const char16_t* path : {static_cast<const char16_t*>(u"data\\absent.ini"), static_cast<const char16_t*>(nullptr)}) {
        BotRef bot;
        std::int32_t ret = 7;
        EXPECT_EQ(bot->initialize(path, &ret), 1);
        EXPECT_EQ(ret, 0);
        // The exact match holds on the second pass too, so each attempt begins the log anew rather
        // than adding to it.
        EXPECT_EQ(read_file("errors.txt"), "Error log opened\r\n");
        velwin::ZorvaStateEnum state{};
        bot->get_state(&state);
        EXPECT_EQ(state, velwin::ZorvaStateUninitialized);
    }
    // A folder exists, but start-up cannot read it as an init file.
    BotRef bot;
    std::int32_t ret = 7;
    EXPECT_EQ(bot->initialize(u"data", &ret), 1);
    EXPECT_EQ(ret, 0);
    // Start-up can be tried again after a failure.
    EXPECT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 0);
    EXPECT_EQ(ret, 1);
}

TEST_F(ZorvaObject, Initialize2ReportsSuccessOnlyThroughRetVal) {
    {
        BotRef bot;
        std::int32_t ret = 7;
        // A missing variables file makes this start fail even with a good init file. The status is
        // 1 here and in the success below, so ret has to be read to tell them apart.
        EXPECT_EQ(bot->initialize2(u"data\\zorva.ini", u"log\\absent.txt", &ret), 1);
        EXPECT_EQ(ret, 0);
    }
    BotRef bot;
    std::int32_t ret = 7;
    EXPECT_EQ(bot->initialize2(u"data\\zorva.ini", u"log\\localuser.txt", &ret), 1);
    EXPECT_EQ(ret, 1);
    EXPECT_FALSE(std::filesystem::exists("errors.txt"));  // no redirection here
    char16_t* value = nullptr;
    // initialize2 has loaded the variables file as well, so the bot name is there without a
    // loadvars call.
    EXPECT_EQ(bot->get_BotName(&value), 0);
    EXPECT_EQ(take(value), u"Tiny");
    EXPECT_EQ(bot->initialize2(u"data\\zorva.ini", u"log\\localuser.txt", &ret), 1);
    // ret was 1 after the first call, so 0 shows that the refusal writes it.
    EXPECT_EQ(ret, 0);
}

TEST_F(ZorvaObject, VariablesThroughTheObject) {
    BotRef bot;
    std::int32_t ret = 0;
    ASSERT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 0);

    char16_t* value = nullptr;
    EXPECT_EQ(bot->get_BotName(&value), 1);  // nothing loaded yet
    EXPECT_EQ(take(value), u"");

    EXPECT_EQ(bot->loadvars(u"log\\absent.txt", &ret), 1);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(bot->loadvars(u"log\\localuser.txt", &ret), 0);
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(bot->get_BotName(&value), 0);
    EXPECT_EQ(take(value), u"Tiny");

    // The first accented letter and the euro sign have Windows-1252 bytes and survive the round
    // trip.
    EXPECT_EQ(bot->put_UserName(u"Zo\u00eb \u20ac \u4e2d"), 0);
    EXPECT_EQ(bot->get_UserName(&value), 0);
    EXPECT_EQ(take(value), u"Zo\u00eb \u20ac ?");  // no Windows-1252 form: '?'
    // The user name is kept as the variable called name, and the look-up ignores letter case.
    EXPECT_EQ(bot->getVar(u"NAME", &value), 0);
    EXPECT_EQ(take(value), u"Zo\u00eb \u20ac ?");
    EXPECT_EQ(bot->put_UserName(nullptr), 0);  // absent counts as empty
    EXPECT_EQ(bot->get_UserName(&value), 0);
    EXPECT_EQ(take(value), u"");
    EXPECT_EQ(bot->put_UserName(u"\u00e9"), 0);

    EXPECT_EQ(bot->getVar(u"nothing", &value), 0);
    EXPECT_EQ(take(value), u"");
    EXPECT_EQ(bot->getVar(std::u16string(41, u'b').c_str(), &value), 0);
    EXPECT_EQ(take(value), u"");

    EXPECT_EQ(bot->savevars(u"log\\saved.txt", &ret), 0);
    EXPECT_EQ(ret, 1);
    // A text line and an empty line come first, then one line per variable. The accented letter is
    // written as the single byte E9.
    EXPECT_EQ(read_file("log/saved.txt"), "Hello.\n\nbotname=Tiny\nname=\xE9\n");
    EXPECT_EQ(bot->savevars(u"no\\such\\dir\\x.txt", &ret), 0);  // reported in the log only
    EXPECT_EQ(ret, 1);
    EXPECT_NE(read_file("errors.txt").find("Error opening varfile/n"), std::string::npos);
}

TEST_F(ZorvaObject, StarredUserNameComesFromAValueWithAStar) {
    BotRef bot;
    std::int32_t ret = 0;
    ASSERT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 0);
    EXPECT_EQ(bot->put_UserName(u"*Bob"), 0);
    bot->savevars(u"saved.txt", &ret);
    // No variables file was loaded, so nothing precedes the empty line. The star is saved as part
    // of the value.
    EXPECT_EQ(read_file("saved.txt"), "\nname=*Bob\n");
}

TEST_F(ZorvaObject, StripurlAndRespond) {
    BotRef bot;
    std::int32_t ret = 0;
    ASSERT_EQ(bot->initialize(u"data\\zorva.ini", &ret), 0);
    char16_t keep[] = u"previous";
    char16_t* text = keep;
    // Null is refused and leaves the pointer alone, while an empty string is valid input whose
    // result must be freed.
    EXPECT_EQ(bot->stripurl(nullptr, &text), 1);
    EXPECT_EQ(text, keep);
    EXPECT_EQ(bot->stripurl(u"", &text), 0);
    EXPECT_EQ(take(text), u"");
    // Covers text conversion in both directions along with the stripping: the link goes, br
    // becomes a line break and the entities become brackets.
    EXPECT_EQ(bot->stripurl(u"<a href=\"x\">caf\u00e9</a><br>&lt;ok&gt;", &text), 0);
    EXPECT_EQ(take(text), u"caf\u00e9\n<ok>");

    text = keep;
    EXPECT_EQ(bot->respond(nullptr, &text), 1);
    EXPECT_EQ(text, keep);
    EXPECT_EQ(bot->respond(u"", &text), 0);
    // Only a new pointer is required, not a certain wording; take then frees the answer.
    EXPECT_NE(text, keep);
    take(text);
}

TEST_F(ZorvaObject, EntryPointsAndReferenceCounts) {
    EngineLibrary& lib = EngineLibrary::get();
    // A non-null marker, so that the next call is seen to clear it.
    void* out = reinterpret_cast<void*>(1);
    velwin::Guid other{};
    EXPECT_EQ(lib.get_class(other, velwin::kIidClassFactory, &out), velwin::kClassNotAvailable);
    EXPECT_EQ(out, nullptr);
    // The class object is a factory, not an engine, so asking it for the engine's interface is
    // refused.
    EXPECT_EQ(lib.get_class(velwin::kClsidZorvaBot, velwin::kIidZorvaBot, &out), velwin::kNoInterface);

    // 0 means the library may be unloaded, 1 that it is in use. This also fails if an earlier test
    // in the same process kept an engine object alive.
    EXPECT_EQ(lib.can_unload(), 0);
    velwin::IClassFactory* factory = nullptr;
    ASSERT_EQ(lib.get_class(velwin::kClsidZorvaBot, velwin::kIidClassFactory, reinterpret_cast<void**>(&factory)), 0);
    EXPECT_EQ(factory->LockServer(true), 0);
    EXPECT_EQ(lib.can_unload(), 1);
    factory->LockServer(false);
    // The factory is still held here, so a reference to it does not keep the library in use; a
    // server lock or an engine object does.
    EXPECT_EQ(lib.can_unload(), 0);

    // The factory serves merely as a non-null outer object, which is enough to have the creation
    // refused.
    velwin::IUnknown* outer = reinterpret_cast<velwin::IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, velwin::kIidZorvaBot, &out), velwin::kNoAggregation);

    velwin::IZorvaBot* bot = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot)), 0);
    // The engine object outlives the factory that made it and keeps the library in use by itself.
    factory->Release();
    EXPECT_EQ(lib.can_unload(), 1);

    velwin::ISupportErrorInfo* info = nullptr;
    // The query adds a reference to the count shared with bot, making 2, so releasing info brings
    // it back to 1 and bot stays valid.
    ASSERT_EQ(bot->QueryInterface(velwin::kIidSupportErrorInfo, reinterpret_cast<void**>(&info)), 0);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(velwin::kIidZorvaBot), 0);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(velwin::kIidUnknown), 1);
    EXPECT_EQ(info->Release(), 1u);
    EXPECT_EQ(bot->QueryInterface(velwin::kIidClassFactory, &out), velwin::kNoInterface);
    EXPECT_EQ(bot->AddRef(), 2u);
    EXPECT_EQ(bot->Release(), 1u);
    EXPECT_EQ(bot->Release(), 0u);
    EXPECT_EQ(lib.can_unload(), 0);
}

TEST(Guid, ParseAndFormat) {
    velwin::Guid g;
    ASSERT_TRUE(velwin::Guid::parse("{BDF19978-5BF9-11D4-A55D-0050041B91FF}", g));
    EXPECT_EQ(g, velwin::kClsidZorvaBot);
    // 36 digits and dashes, two braces and the closing null make 39.
    char text[39];
    g.format(text);
    EXPECT_STREQ(text, "{BDF19978-5BF9-11D4-A55D-0050041B91FF}");
    // Parsing accepts lower case and a form without braces, while format writes upper case with
    // braces.
    ASSERT_TRUE(velwin::Guid::parse("bdf19977-5bf9-11d4-a55d-0050041b91ff", g));
    EXPECT_EQ(g, velwin::kIidZorvaBot);
    // In order: empty, one digit short, closing brace missing, an underscore for a dash, a letter
    // beyond F, and text after the brace.
    for (const char* bad : {"", "{BDF19978-5BF9-11D4-A55D-0050041B91F}", "{BDF19978-5BF9-11D4-A55D-0050041B91FF",
                            "{BDF19978_5BF9-11D4-A55D-0050041B91FF}", "{GDF19978-5BF9-11D4-A55D-0050041B91FF}",
                            "{BDF19978-5BF9-11D4-A55D-0050041B91FF}x"})
        EXPECT_FALSE(velwin::Guid::parse(bad, g)) << bad;
    EXPECT_FALSE(velwin::Guid::parse(nullptr, g));
}
