// Loads libvelwin.so and creates engine objects the way a host does:
// dlopen, DllGetClassObject, the class factory.
#pragma once

#include "velwin/zorvabot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace enginetest {

class EngineLibrary {
public:
    static EngineLibrary& get() {
        static EngineLibrary lib;
        return lib;
    }
    bool loaded() const { return get_class && can_unload && free_string; }

    // A new object with one reference held by the caller, or null.
    velwin::IZorvaBot* create() {
        velwin::IClassFactory* factory = nullptr;
        if (get_class(velwin::kClsidZorvaBot, velwin::kIidClassFactory, reinterpret_cast<void**>(&factory)) != 0)
            return nullptr;
        velwin::IZorvaBot* bot = nullptr;
        factory->CreateInstance(nullptr, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot));
        factory->Release();
        return bot;
    }

    // Takes a string the library handed out and frees it.
    std::u16string take(char16_t* s) {
        std::u16string out = s ? std::u16string(s) : std::u16string();
        free_string(s);
        return out;
    }

    DllGetClassObjectFn get_class = nullptr;
    DllCanUnloadNowFn can_unload = nullptr;
    VelwinFreeStringFn free_string = nullptr;

private:
    EngineLibrary() {
        handle_ = ::dlopen(VELWIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        get_class = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
        can_unload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
        free_string = reinterpret_cast<VelwinFreeStringFn>(::dlsym(handle_, "VelwinFreeString"));
    }
    void* handle_ = nullptr;
};

// Holds one reference and releases it at the end of the scope.
class BotRef {
public:
    BotRef() : bot_(EngineLibrary::get().create()) {}
    ~BotRef() {
        if (bot_) bot_->Release();
    }
    BotRef(const BotRef&) = delete;
    BotRef& operator=(const BotRef&) = delete;
    velwin::IZorvaBot* operator->() const { return bot_; }
    velwin::IZorvaBot* get() const { return bot_; }

private:
    velwin::IZorvaBot* bot_;
};

}  // namespace enginetest
