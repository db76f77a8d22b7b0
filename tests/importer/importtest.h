// What the importer's tests share: files read and written whole, and
// talking to an imported personality the way the robot's engine answers
// (velwin-chat on the folder, one reply line per input line).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace importtest {

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeAll(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline bool contains(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

inline bool chatBuilt() { return std::filesystem::exists(std::filesystem::path(BIN_DIR) / "velwin-chat"); }

// The replies to `input` (lines), each ending in a line break. With
// `speakers`, a line may begin with "Name: " to speak as that chatter.
inline std::string chatThrough(const std::filesystem::path& personality, const std::filesystem::path& scratch,
                               const std::string& input, bool speakers = false) {
    const std::filesystem::path in = scratch / "chat-input.txt";
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = "TALVORO_REGISTRY=" + (scratch / "no-registry").string() + " " +
                            (std::filesystem::path(BIN_DIR) / "velwin-chat").string() + " --dir " +
                            personality.string() + " --encoding utf8" + (speakers ? " --speakers" : "") + " < " +
                            in.string() + " 2>/dev/null";
    FILE* out = ::popen(cmd.c_str(), "r");
    std::string replies;
    char buf[4096];
    for (std::size_t n; out && (n = std::fread(buf, 1, sizeof buf, out)) > 0;) replies.append(buf, n);
    if (out) ::pclose(out);
    return replies;
}

} // namespace importtest
