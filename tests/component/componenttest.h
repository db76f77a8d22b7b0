// Helpers for the component tests: scratch folders, a registry file and a
// library folder of their own (never the real per-user ones), and one
// installed copy of the engine library shared by the whole test program.
#pragma once

#include "velwin/registry.h"
#include "velwinhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace comptest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "component-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The built engine copied once into a folder of its own, as the robot
// installs it; loading it from there keeps the registered path stable.
inline const std::string& installed_library() {
    static ScratchDir dir;
    static const std::string path = [] {
        const std::string to = dir / "libvelwin.so";
        fs::copy_file(VELWIN_LIBRARY, to, fs::copy_options::overwrite_existing);
        return to;
    }();
    return path;
}

// Every test gets a fresh, empty registry file through TALVORO_REGISTRY.
class RegistryTest : public ::testing::Test {
protected:
    std::string registry_text() const { return read_file(registry_path); }
    velwin::registry::Registry load_registry() const {
        velwin::registry::Registry reg;
        std::string why;
        EXPECT_TRUE(reg.load(registry_path, &why)) << why;
        return reg;
    }

    ScratchDir scratch;
    std::string registry_path = scratch / "registry";
    ScopedEnv env{velwin::registry::kPathVariable, registry_path};
};

}  // namespace comptest
