// Calls through dispatch the way a late-bound caller does: by name, with
// arguments in natural order (reversed here as the call expects).
#pragma once

#include "componenttest.h"

#include <vector>

namespace comptest {

// The engine library loaded once from its installed copy.
inline const velwin::host::Library& engine_library() {
    static velwin::host::Library lib = [] {
        velwin::host::Library l;
        std::string why;
        EXPECT_TRUE(velwin::host::load_library(installed_library(), l, &why)) << why;
        return l;
    }();
    return lib;
}

// A new object with one reference, released at the end of the scope.
class Bot {
public:
    Bot() {
        std::string why;
        EXPECT_TRUE(velwin::host::create_instance(engine_library(), velwin::kClsidZorvaBot, velwin::kIidZorvaBot,
                                                  reinterpret_cast<void**>(&bot_), &why))
            << why;
    }
    ~Bot() {
        if (bot_) bot_->Release();
    }
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;
    velwin::IZorvaBot* operator->() const { return bot_; }
    velwin::IZorvaBot* get() const { return bot_; }

private:
    velwin::IZorvaBot* bot_ = nullptr;
};

inline velwin::Variant str(const char16_t* text) {
    return velwin::Variant{velwin::VarType::String, 0, const_cast<char16_t*>(text)};
}
inline velwin::Variant num(std::int32_t v) { return velwin::Variant{velwin::VarType::Int32, v, nullptr}; }

struct Outcome {
    velwin::HResult status = 0;
    velwin::VarType type = velwin::VarType::Empty;
    std::int32_t number = 0;
    std::u16string text;
};

inline velwin::DispId id_of(velwin::IDispatch* object, const char16_t* name) {
    velwin::DispId id = 0;
    const char16_t* names[] = {name};
    EXPECT_EQ(object->GetIDsOfNames(velwin::kIidNull, names, 1, velwin::kLcidEnglishUs, &id), velwin::kOk);
    return id;
}

// Looks the member up by name and calls it.
inline Outcome call(velwin::IDispatch* object, const char16_t* name, std::uint16_t flags,
                    std::vector<velwin::Variant> args = {}) {
    std::vector<velwin::Variant> reversed(args.rbegin(), args.rend());
    const velwin::DispId put = velwin::kDispIdPropertyPut;
    velwin::DispParams params{reversed.data(), static_cast<std::uint32_t>(reversed.size()),
                              flags == velwin::kInvokePropertyPut ? &put : nullptr,
                              flags == velwin::kInvokePropertyPut ? 1u : 0u};
    velwin::Variant result;
    Outcome out;
    out.status = object->Invoke(id_of(object, name), velwin::kIidNull, velwin::kLcidEnglishUs, flags, &params, &result,
                                nullptr);
    out.type = result.type;
    out.number = result.i32;
    if (result.type == velwin::VarType::String && result.str) out.text = result.str;
    engine_library().variantClear(&result);
    return out;
}

inline std::u16string take(char16_t* text) {
    std::u16string out = text ? std::u16string(text) : std::u16string();
    engine_library().freeString(text);
    return out;
}

// Runs in a copy of the tiny personality, since the engine writes there.
class InPersonality : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(std::string(COMPONENT_FIXTURES) + "/tiny", dir.path(), fs::copy_options::recursive);
        old_ = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(old_); }

    ScratchDir dir;

private:
    fs::path old_;
};

}  // namespace comptest
