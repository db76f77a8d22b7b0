// Late-bound calls: names to dispatch ids, calls by id that match the
// function table, refused calls, and the type information behind them.
#include "dispatchutil.h"

#include <functional>

namespace comptest {
namespace {

using velwin::kInvokeMethod;
using velwin::kInvokePropertyGet;
using velwin::kInvokePropertyPut;
using velwin::VarType;

TEST(DispatchNames, NamesGiveTheirIdsWhateverTheirCase) {
    Bot bot;
    const std::pair<const char16_t*, velwin::DispId> names[] = {
        {u"initialize", 1}, {u"INITIALIZE2", 2}, {u"LoadVars", 3}, {u"savevars", 4}, {u"Respond", 5},
        {u"stripURL", 6},   {u"state", 7},       {u"botname", 8},  {u"USERNAME", 9}, {u"getvar", 10},
    };
    for (const auto& [name, id] : names) EXPECT_EQ(id_of(bot.get(), name), id);

    // A member with its parameter names.
    const char16_t* withParams[] = {u"initialize2", u"userfile", u"InitFile"};
    velwin::DispId ids[3] = {};
    EXPECT_EQ(bot->GetIDsOfNames(velwin::kIidNull, withParams, 3, 0, ids), velwin::kOk);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);

    for (const char16_t* unknown : {u"respond2", u"", u"initializ"}) {
        velwin::DispId id = 0;
        EXPECT_EQ(bot->GetIDsOfNames(velwin::kIidNull, &unknown, 1, 0, &id), velwin::kUnknownName);
        EXPECT_EQ(id, velwin::kDispIdUnknown);
    }
    const char16_t* badParam[] = {u"respond", u"nosuch"};
    EXPECT_EQ(bot->GetIDsOfNames(velwin::kIidNull, badParam, 2, 0, ids), velwin::kUnknownName);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], velwin::kDispIdUnknown);
    const char16_t* any[] = {u"respond"};
    EXPECT_EQ(bot->GetIDsOfNames(velwin::kIidZorvaBot, any, 1, 0, ids), velwin::kUnknownInterface);
}

class DispatchCalls : public InPersonality {
protected:
    Outcome table_int(velwin::HResult (velwin::IZorvaBot::*member)(const char16_t*, std::int32_t*),
                      const char16_t* arg) {
        std::int32_t ret = 7;
        const velwin::HResult hr = (bot.get()->*member)(arg, &ret);
        return Outcome{hr, VarType::Int32, ret, {}};
    }
    Outcome table_text(velwin::HResult hr, char16_t* text) {
        Outcome out{hr, text ? VarType::String : VarType::Empty, 0, {}};
        out.text = take(text);
        return out;
    }
    Bot bot;   // called through its function table
    Bot late;  // called by name through dispatch; the engine core is shared
};

// Two objects in the same states, one per road, on the one shared engine.
TEST_F(DispatchCalls, FunctionTableAndDispatchGiveTheSameResults) {
    using velwin::IZorvaBot;
    struct Step {
        const char* what;
        std::function<Outcome()> table;
        std::function<Outcome()> dispatch;
    };
    auto text = [&](auto member, const char16_t* arg) {
        return [=, this] {
            char16_t* out = nullptr;
            const velwin::HResult hr = (bot.get()->*member)(arg, &out);
            return table_text(hr, out);
        };
    };
    auto property = [&](auto member) {
        return [=, this] {
            char16_t* out = nullptr;
            const velwin::HResult hr = (bot.get()->*member)(&out);
            return table_text(hr, out);
        };
    };
    auto state = [&] {
        velwin::ZorvaStateEnum s{};
        const velwin::HResult hr = bot->get_state(&s);
        return Outcome{hr, VarType::Int32, s, {}};
    };
    auto by = [&](const char16_t* name, std::uint16_t flags, std::vector<velwin::Variant> args = {}) {
        return [=, this] { return call(late.get(), name, flags, args); };
    };
    const Step steps[] = {
        {"state before start-up", state, by(u"state", kInvokePropertyGet)},
        {"respond before start-up", text(&IZorvaBot::respond, u"hello"), by(u"respond", kInvokeMethod, {str(u"hello")})},
        {"BotName before start-up", property(&IZorvaBot::get_BotName), by(u"BotName", kInvokePropertyGet)},
        {"getVar before start-up", text(&IZorvaBot::getVar, u"botname"), by(u"getVar", kInvokeMethod, {str(u"botname")})},
        {"loadvars before start-up", [&] { return table_int(&IZorvaBot::loadvars, u"log\\localuser.txt"); },
         by(u"loadvars", kInvokeMethod, {str(u"log\\localuser.txt")})},
        {"initialize", [&] { return table_int(&IZorvaBot::initialize, u"data\\zorva.ini"); },
         by(u"initialize", kInvokeMethod, {str(u"data\\zorva.ini")})},
        {"initialize again", [&] { return table_int(&IZorvaBot::initialize, u"data\\zorva.ini"); },
         by(u"initialize", kInvokeMethod, {str(u"data\\zorva.ini")})},
        {"state after start-up", state, by(u"state", kInvokeMethod | kInvokePropertyGet)},
        {"loadvars", [&] { return table_int(&IZorvaBot::loadvars, u"log\\localuser.txt"); },
         by(u"loadvars", kInvokeMethod, {str(u"log\\localuser.txt")})},
        {"loadvars of a missing file", [&] { return table_int(&IZorvaBot::loadvars, u"nope.txt"); },
         by(u"loadvars", kInvokeMethod, {str(u"nope.txt")})},
        {"BotName", property(&IZorvaBot::get_BotName), by(u"botname", kInvokePropertyGet)},
        {"UserName written through the table",
         [&] {
             bot->put_UserName(u"Kim");
             return property(&IZorvaBot::get_UserName)();
         },
         by(u"UserName", kInvokePropertyGet)},
        {"UserName written through dispatch",
         [&] {
             call(late.get(), u"UserName", kInvokePropertyPut, {str(u"Lee")});
             return property(&IZorvaBot::get_UserName)();
         },
         by(u"username", kInvokePropertyGet)},
        {"respond", text(&IZorvaBot::respond, u"hello"), by(u"respond", kInvokeMethod, {str(u"hello")})},
        {"respond to an absent text", text(&IZorvaBot::respond, nullptr),
         by(u"respond", kInvokeMethod, {str(nullptr)})},
        {"stripurl", text(&IZorvaBot::stripurl, u"a<br>b <i>c</i>"),
         by(u"stripurl", kInvokeMethod, {str(u"a<br>b <i>c</i>")})},
        {"getVar", text(&IZorvaBot::getVar, u"BOTNAME"), by(u"GetVar", kInvokeMethod, {str(u"BOTNAME")})},
        {"savevars", [&] { return table_int(&IZorvaBot::savevars, u"out.txt"); },
         by(u"savevars", kInvokeMethod, {str(u"out.txt")})},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Outcome a = step.table();
        const Outcome b = step.dispatch();
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.text, b.text);
    }
    // The calls did reach the engine.
    EXPECT_EQ(call(late.get(), u"BotName", kInvokePropertyGet).text, u"Tiny");
    EXPECT_FALSE(call(late.get(), u"respond", kInvokeMethod, {str(u"hello")}).text.empty());
    EXPECT_TRUE(fs::exists("out.txt"));
    // An integer argument arrives as its decimal text.
    EXPECT_EQ(call(late.get(), u"UserName", kInvokePropertyPut, {num(42)}).status, velwin::kOk);
    EXPECT_EQ(call(late.get(), u"UserName", kInvokePropertyGet).text, u"42");
}

TEST_F(DispatchCalls, MalformedCallsAreRefusedWithTheirCodes) {
    velwin::Variant one[] = {str(u"x")};
    velwin::Variant two[] = {str(u"x"), str(u"y")};
    velwin::Variant odd[] = {velwin::Variant{static_cast<VarType>(77), 0, nullptr}, str(u"x")};
    const velwin::DispId put = velwin::kDispIdPropertyPut, other = 3;
    struct Case {
        const char* what;
        velwin::DispId id;
        std::uint16_t flags;
        velwin::DispParams params;
        velwin::HResult expect;
    };
    const Case cases[] = {
        {"unknown id", 99, kInvokeMethod, {}, velwin::kMemberNotFound},
        {"too few arguments", velwin::kDispRespond, kInvokeMethod, {}, velwin::kBadParamCount},
        {"too many arguments", velwin::kDispRespond, kInvokeMethod, {two, 2, nullptr, 0}, velwin::kBadParamCount},
        {"arguments without their array", velwin::kDispRespond, kInvokeMethod, {nullptr, 1, nullptr, 0},
         velwin::kBadParamCount},
        {"a method read as a property", velwin::kDispRespond, kInvokePropertyGet, {one, 1, nullptr, 0},
         velwin::kMemberNotFound},
        {"a read-only property written", velwin::kDispState, kInvokePropertyPut, {one, 1, &put, 1},
         velwin::kMemberNotFound},
        {"named arguments to a method", velwin::kDispRespond, kInvokeMethod, {one, 1, &put, 1}, velwin::kNoNamedArgs},
        {"a write named wrongly", velwin::kDispUserName, kInvokePropertyPut, {one, 1, &other, 1},
         velwin::kNoNamedArgs},
        {"an argument of an unknown type", velwin::kDispInitialize2, kInvokeMethod, {odd, 2, nullptr, 0},
         velwin::kTypeMismatch},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        velwin::Variant result;
        std::uint32_t argError = 1234;
        EXPECT_EQ(bot->Invoke(c.id, velwin::kIidNull, 0, c.flags, &c.params, &result, &argError), c.expect);
        EXPECT_EQ(result.type, VarType::Empty);
        if (c.expect == velwin::kTypeMismatch) {
            EXPECT_EQ(argError, 0u);  // args[0], the last argument
        }
    }
    EXPECT_EQ(bot->Invoke(velwin::kDispState, velwin::kIidZorvaBot, 0, kInvokePropertyGet, nullptr, nullptr, nullptr),
              velwin::kUnknownInterface);
    // No result wanted: the member still runs and nothing leaks.
    EXPECT_EQ(bot->Invoke(velwin::kDispGetVar, velwin::kIidNull, 0, kInvokeMethod,
                          std::make_unique<velwin::DispParams>(velwin::DispParams{one, 1, nullptr, 0}).get(), nullptr,
                          nullptr),
              velwin::kOk);
}

TEST(TypeInformation, DescribesTheInterfaceTheEnumerationAndTheLibrary) {
    Bot bot;
    std::uint32_t count = 0;
    ASSERT_EQ(bot->GetTypeInfoCount(&count), velwin::kOk);
    EXPECT_EQ(count, 1u);
    velwin::ITypeInfo* info = nullptr;
    EXPECT_EQ(bot->GetTypeInfo(1, 0, &info), velwin::kBadIndex);
    ASSERT_EQ(bot->GetTypeInfo(0, velwin::kLcidEnglishUs, &info), velwin::kOk);

    velwin::TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), velwin::kOk);
    EXPECT_EQ(attr.guid, velwin::kIidZorvaBot);
    EXPECT_EQ(attr.kind, velwin::TypeKind::Dispatch);
    EXPECT_EQ(attr.lcid, 0x409u);
    EXPECT_EQ(attr.majorVersion, 1);
    EXPECT_EQ(attr.minorVersion, 0);
    EXPECT_EQ(attr.memberCount, 11u);

    char16_t* name = nullptr;
    char16_t* help = nullptr;
    ASSERT_EQ(info->GetDocumentation(velwin::kMemberIdNil, &name, &help), velwin::kOk);
    EXPECT_EQ(take(name), u"IZorvaBot");
    EXPECT_EQ(take(help), u"IZorvaBot Interface");
    const std::pair<velwin::DispId, const char16_t*> docs[] = {
        {1, u"method initialize"}, {2, u"method initialize"}, {5, u"method respond"},
        {7, u"property state"},    {9, u"property UserName"}, {10, u"method getVar"},
    };
    for (const auto& [id, text] : docs) {
        ASSERT_EQ(info->GetDocumentation(id, nullptr, &help), velwin::kOk);
        EXPECT_EQ(take(help), text);
    }
    EXPECT_EQ(info->GetDocumentation(42, &name, &help), velwin::kElementNotFound);
    // The last member is getVar, after both halves of UserName.
    velwin::MemberDesc desc;
    ASSERT_EQ(info->GetMemberDesc(9, &desc), velwin::kOk);
    EXPECT_EQ(desc.id, velwin::kDispUserName);
    EXPECT_EQ(desc.invokeKind, kInvokePropertyPut);
    EXPECT_EQ(info->GetMemberDesc(11, &desc), velwin::kBadIndex);

    velwin::ITypeLib* lib = nullptr;
    ASSERT_EQ(info->GetContainingTypeLib(&lib, nullptr), velwin::kOk);
    velwin::LibAttr libAttr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), velwin::kOk);
    EXPECT_EQ(libAttr.guid, velwin::kLibidZorva);
    EXPECT_EQ(libAttr.lcid, 0x409u);
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help), velwin::kOk);
    EXPECT_EQ(take(name), u"COM_ZORVALib");
    EXPECT_EQ(take(help), u"ZorvaBot 1.0 Type Library");
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);

    velwin::ITypeInfo* states = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(velwin::kGuidZorvaStateEnum, &states), velwin::kOk);
    ASSERT_EQ(states->GetTypeAttr(&attr), velwin::kOk);
    EXPECT_EQ(attr.kind, velwin::TypeKind::Enum);
    ASSERT_EQ(attr.memberCount, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(states->GetMemberDesc(i, &desc), velwin::kOk);
        ASSERT_EQ(states->GetDocumentation(desc.id, &name, nullptr), velwin::kOk);
        EXPECT_EQ(take(name), i == 0 ? u"ZorvaStateUninitialized" : u"ZorvaStateInitialized");
        EXPECT_EQ(desc.value, static_cast<std::int32_t>(i));
    }
    velwin::ITypeInfo* cls = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(velwin::kClsidZorvaBot, &cls), velwin::kOk);
    ASSERT_EQ(cls->GetTypeAttr(&attr), velwin::kOk);
    EXPECT_EQ(attr.kind, velwin::TypeKind::CoClass);
    EXPECT_EQ(lib->GetTypeInfoOfGuid(velwin::kIidUnknown, &cls), velwin::kElementNotFound);
}

}  // namespace
}  // namespace comptest
