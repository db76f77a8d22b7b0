// Measures what sessions cost per reply on the default personality: each
// line is said by one of N chatters in turn (UserName written, the reply
// made, the chatter's session written to disk), against the same lines
// answered with one shared memory. With more chatters than the cache holds
// (100) every turn also drops one session and reads another back.
//
// Columns: replies/s, microseconds per reply, session files, RssAnon.
//
// Usage: bench_sessions [--personality DIR] [--lines N]
//   the personality defaults to BotType/default beside this program and is
//   measured on a copy.
#include "engine_core.h"
#include "../common/procstatus.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kLines[] = {"hello", "my name is kim", "what is my name", "what games do you play", "yes",
                              "how old are you", "i am 25 years old", "how old am i", "tell me a joke", "why"};

// Starts the core on `dir` with sessions on or off and answers `lines`
// lines said by `chatters` chatters in turn. Returns seconds, or -1.
double run(const fs::path& dir, bool sessions, int chatters, int lines) {
    fs::remove_all(dir / "log/sessions");
    std::string ini;
    {
        std::ifstream in(dir / "data/zorva.ini");
        std::string line;
        while (std::getline(in, line))
            if (line.find("sessions") == std::string::npos) ini += line + "\n";
    }
    ini += sessions ? "sessions=yes\n" : "sessions=no\n";
    std::ofstream(dir / "data/zorva.ini") << ini;

    fs::current_path(dir);
    if (!velwin::engine_start("data\\zorva.ini")) return -1;
    velwin::load_vars("log\\localuser.txt");
    const auto start = Clock::now();
    std::string reply;
    for (int i = 0; i < lines; ++i) {
        const std::string name = "chatter" + std::to_string(i % chatters);
        const std::u16string wide(name.begin(), name.end());
        velwin::set_user_name(wide, name);
        velwin::engine_respond(kLines[i % std::size(kLines)], reply);
        velwin::session_save();
    }
    velwin::sessions_close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path personality = fs::read_symlink("/proc/self/exe").parent_path() / "BotType/default";
    int lines = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--personality") == 0) personality = argv[i + 1];
        if (std::strcmp(argv[i], "--lines") == 0) lines = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!fs::exists(personality / "data/zorva.ini")) {
        std::fprintf(stderr, "no personality at %s\n", personality.c_str());
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("velwin-sessions-bench-" + std::to_string(::getpid()));
    const fs::path dir = root / "personality";
    fs::create_directories(root);
    fs::copy(personality, dir, fs::copy_options::recursive);
    const fs::path home = fs::current_path();

    std::printf("%-28s %10s %10s %8s %11s\n", "run", "replies/s", "us/reply", "files", "RssAnon KB");
    struct Case {
        const char* title;
        bool sessions;
        int chatters;
    };
    const Case cases[] = {
        {"one memory, 10 chatters", false, 10},
        {"sessions, 10 chatters", true, 10},
        {"sessions, 1000 chatters", true, 1000},
    };
    int status = 0;
    for (const Case& c : cases) {
        const double s = run(dir, c.sessions, c.chatters, lines);
        if (s < 0) {
            std::fprintf(stderr, "%s: the engine did not start\n", c.title);
            status = 1;
            break;
        }
        std::size_t files = 0;
        if (fs::exists(dir / "log/sessions"))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "log/sessions")) ++files;
        std::printf("%-28s %10.0f %10.1f %8zu %11ld\n", c.title, lines / s, 1e6 * s / lines, files,
                    benchgen::rss_anon_kb());
    }
    fs::current_path(home);
    fs::remove_all(root);
    return status;
}
