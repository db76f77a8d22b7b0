// The library's entry points and the object's interfaces as a host sees them.
#include "dispatchutil.h"

namespace comptest {
namespace {

TEST(EntryPoints, ClassObjectOnlyForZorvaBot) {
    const velwin::host::Library& lib = engine_library();
    const velwin::Guid other{0xBDF19978, 0x5BF9, 0x11D4, {0xA5, 0x5D, 0x00, 0x50, 0x04, 0x1B, 0x91, 0x00}};
    for (const velwin::Guid& clsid : {other, velwin::kIidZorvaBot, velwin::Guid{}}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(lib.getClassObject(clsid, velwin::kIidClassFactory, &out), velwin::kClassNotAvailable);
        EXPECT_EQ(out, nullptr);
    }
    void* out = nullptr;
    EXPECT_EQ(lib.getClassObject(velwin::kClsidZorvaBot, velwin::kIidZorvaBot, &out), velwin::kNoInterface);
    EXPECT_EQ(out, nullptr);
    std::string why;
    EXPECT_FALSE(velwin::host::create_instance(lib, other, velwin::kIidZorvaBot, &out, &why));
    EXPECT_NE(why.find("does not serve the class {BDF19978-5BF9-11D4-A55D-0050041B9100}"), std::string::npos) << why;
}

TEST(EntryPoints, CanUnloadOnlyWithNoObjectAndNoLockAlive) {
    const velwin::host::Library& lib = engine_library();
    EXPECT_EQ(lib.canUnloadNow(), velwin::kOk);
    velwin::IClassFactory* factory = nullptr;
    ASSERT_EQ(lib.getClassObject(velwin::kClsidZorvaBot, velwin::kIidClassFactory, reinterpret_cast<void**>(&factory)),
              velwin::kOk);
    velwin::IZorvaBot* bot = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot)), velwin::kOk);
    velwin::IDispatch* extra = nullptr;
    ASSERT_EQ(bot->QueryInterface(velwin::kIidDispatch, reinterpret_cast<void**>(&extra)), velwin::kOk);
    EXPECT_EQ(lib.canUnloadNow(), velwin::kFalse);
    bot->Release();  // a second reference is still held
    EXPECT_EQ(lib.canUnloadNow(), velwin::kFalse);
    extra->Release();
    EXPECT_EQ(lib.canUnloadNow(), velwin::kOk);
    factory->LockServer(true);
    EXPECT_EQ(lib.canUnloadNow(), velwin::kFalse);
    factory->LockServer(false);
    factory->Release();
    EXPECT_EQ(lib.canUnloadNow(), velwin::kOk);
}

TEST(EntryPoints, InterfacesAndErrorInformation) {
    Bot bot;
    void* dispatch = nullptr;
    void* unknown = nullptr;
    void* errors = nullptr;
    ASSERT_EQ(bot->QueryInterface(velwin::kIidDispatch, &dispatch), velwin::kOk);
    ASSERT_EQ(bot->QueryInterface(velwin::kIidUnknown, &unknown), velwin::kOk);
    ASSERT_EQ(bot->QueryInterface(velwin::kIidSupportErrorInfo, &errors), velwin::kOk);
    // The dual interface: dispatch is the same face as IZorvaBot.
    EXPECT_EQ(dispatch, static_cast<void*>(bot.get()));
    auto* info = static_cast<velwin::ISupportErrorInfo*>(errors);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(velwin::kIidZorvaBot), velwin::kOk);
    for (const velwin::Guid& iid : {velwin::kIidDispatch, velwin::kIidUnknown, velwin::kIidClassFactory})
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(iid), velwin::kFalse);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(bot->QueryInterface(velwin::kIidTypeLib, &none), velwin::kNoInterface);
    EXPECT_EQ(none, nullptr);
    static_cast<velwin::IDispatch*>(dispatch)->Release();
    static_cast<velwin::IUnknown*>(unknown)->Release();
    info->Release();
}

}  // namespace
}  // namespace comptest
