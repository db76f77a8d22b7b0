// Helpers for the engine tests: a scratch folder, small file helpers and a
// way to put the process-wide core back to a known state.
#pragma once

#include "engine_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace enginetest {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "velwin-test-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (made) path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    fs::path path_;
};

// Works inside a scratch folder for the life of the object.
class InDir {
public:
    explicit InDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~InDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Puts the process-wide core back to the state of a fresh process.
inline void reset_core() { velwin::core() = velwin::EngineCore{}; }

// Sends the core's messages to a file so a test can read them back.
class CapturedMessages {
public:
    explicit CapturedMessages(const ScratchDir& dir) : path_(dir / "messages.txt") {
        velwin::redirect_messages(path_);
    }
    ~CapturedMessages() { velwin::core().message_out.reset(); }
    std::string text() const {
        std::fflush(velwin::core().message_out.get());
        return read_file(path_);
    }

private:
    std::string path_;
};

}  // namespace enginetest
