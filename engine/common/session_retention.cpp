#include "session_retention.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <system_error>

namespace velwin {

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 24 * 60 * 60;
constexpr std::size_t kNoticesKept = 16;

struct RetentionState {
    std::time_t last_sweep = 0;
    bool write_failing = false;
    std::deque<std::string> notices;
};

RetentionState& state() {
    static RetentionState s;
    return s;
}

// The names the sessions are stored under (and their half-written temp files).
bool is_session_file(const std::string& name) {
    if (name.size() < 6 || (name.compare(0, 2, "u_") != 0 && name.compare(0, 2, "h_") != 0)) return false;
    auto ends = [&](const char* tail) {
        const std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return ends(".txt") || ends(".txt.tmp");
}

}  // namespace

bool apply_session_days(const std::string& key, const std::string& value, InitSettings& s) {
    if (key != "sessiondays") return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // 0 keeps every session; a value past the limit is a typing slip, not a wish.
    if (!value.empty() && *end == '\0' && n <= kSessionDaysLimit) s.sessiondays = n;
    return true;
}

std::size_t sweep_sessions(std::time_t now) {
    EngineCore& c = core();
    state().last_sweep = now;
    const std::size_t days = c.settings.sessiondays;
    if (!c.settings.sessions || days == 0 || c.sessions.folder.empty()) return 0;

    std::set<std::string> in_use;
    for (const Session& s : c.sessions.cache) {
        if (s.file.empty()) continue;
        in_use.insert(fs::path(s.file).filename().string());
        in_use.insert(fs::path(s.file).filename().string() + ".tmp");
    }
    const auto cutoff = std::chrono::file_clock::from_sys(
        std::chrono::system_clock::from_time_t(now) - std::chrono::seconds(static_cast<std::int64_t>(days) * kDay));

    std::size_t removed = 0;
    std::string failed;
    std::error_code ec;
    fs::directory_iterator it(c.sessions.folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        std::error_code fec;
        // Only our own plain files: never a link, a folder or a session in use.
        if (!is_session_file(name) || in_use.count(name) || !e.is_regular_file(fec) || e.is_symlink(fec)) continue;
        const auto written = e.last_write_time(fec);
        if (fec || written >= cutoff) continue;
        if (fs::remove(e.path(), fec))
            ++removed;
        else if (failed.empty())
            failed = e.path().string();
    }
    if (removed > 0)
        host_notice("Removed " + std::to_string(removed) + " session file" + (removed == 1 ? "" : "s") +
                    " older than " + std::to_string(days) + " days.");
    if (!failed.empty()) error_message("Error removing old session file " + failed + "\n");
    return removed;
}

void sweep_sessions_daily(std::time_t now) {
    if (now - state().last_sweep >= kDay || now < state().last_sweep) sweep_sessions(now);
}

void note_session_write(bool ok, const std::string& file) {
    RetentionState& s = state();
    if (ok) {
        s.write_failing = false;
        return;
    }
    if (s.write_failing) return;
    s.write_failing = true;
    error_message("Error writing session file " + file + "\n");
    host_notice("Cannot write the session file " + file +
                " (is the disk full?); chat goes on, and the sessions are kept in memory until a write succeeds.");
}

void host_notice(std::string text) {
    RetentionState& s = state();
    if (s.notices.size() < kNoticesKept) s.notices.push_back(std::move(text));
}

bool take_host_notice(std::string& text) {
    RetentionState& s = state();
    if (s.notices.empty()) return false;
    text = std::move(s.notices.front());
    s.notices.pop_front();
    return true;
}

}  // namespace velwin
