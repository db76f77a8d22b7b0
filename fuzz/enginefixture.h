// The fuzz personality (fixtures/personality), copied into the scratch
// folder with absolute paths in its init file and AIML list, so that nothing
// depends on the current folder. reset() puts the engine core back where
// start-up left it and empties its logs, so every input meets the same state
// and the logs cannot grow over a long run.
#pragma once

#include "engine_core.h"
#include "reply_bounds.h"
#include "scratchdir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzzsupport {

class EnginePersonality {
public:
    // Copies the personality; `aimlList` replaces the AIML list's lines
    // (paths relative to the personality folder) when not empty.
    explicit EnginePersonality(const std::vector<std::string>& aimlList = {}) {
        namespace fs = std::filesystem;
        dir_ = scratchDir() / "personality";
        fs::remove_all(dir_);
        fs::copy(FUZZ_FIXTURES "/personality", dir_, fs::copy_options::recursive);
        std::ifstream in(dir_ / "data/zorva.ini");
        std::ostringstream ini;
        for (std::string line; std::getline(in, line);) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq), value;
            for (char c : line.substr(eq + 1))
                if (c != ' ') value.push_back(c == '\\' ? '/' : c);
            const bool isPath = value != "yes" && value != "no";
            ini << key << "=" << (isPath ? (dir_ / value).string() : value) << "\n";
        }
        init_ = (dir_ / "data/zorva.ini").string();
        write(init_, ini.str());
        std::vector<std::string> files = aimlList;
        if (files.empty()) files.push_back("aiml/small.aiml");
        std::string list;
        for (const std::string& f : files) list += (dir_ / f).string() + "\n";
        write((dir_ / "aiml/list.txt").string(), list);
    }

    const std::filesystem::path& dir() const { return dir_; }

    // Starts the core on the personality (builds the work files when they
    // are missing) and remembers the state it starts in.
    bool start() {
        velwin::EngineCore& c = velwin::core();
        c.pattern_closed = c.that_closed = c.template_closed = false;
        started_ = velwin::engine_start(init_);
        velwin::load_vars((dir_ / "log/localuser.txt").string());
        variables_ = c.variables;
        previous_ = c.previous_reply;
        return started_;
    }

    // Removes the work files, so that the next start() builds them again.
    void dropWorkFiles() {
        velwin::EngineCore& c = velwin::core();
        c.patterns.reset();
        c.templates.reset();
        std::filesystem::remove(dir_ / "data/patterns.txt");
        std::filesystem::remove(dir_ / "data/templates.txt");
    }

    void reset() {
        velwin::EngineCore& c = velwin::core();
        c.variables = variables_;
        c.previous_reply = previous_;
        c.capture.clear();
        c.random.seed = 1;
        for (std::FILE* f : {c.gossip.get(), c.conversation_log.get(), c.error_log.get()}) empty(f);
    }

    // One reply (after reset()) may write only so much to the gossip file
    // and the conversation log, and its text stays within the working bound.
    static void checkReply(const std::string& reply) {
        velwin::EngineCore& c = velwin::core();
        std::size_t written = 0;
        for (std::FILE* f : {c.gossip.get(), c.conversation_log.get()}) {
            struct stat st {};
            if (f && ::fstat(fileno(f), &st) == 0) written += static_cast<std::size_t>(st.st_size);
        }
        if (written > velwin::kReplyWriteLimit) fail("one reply wrote", written);
        if (reply.size() > velwin::kReplyTextLimit + 8) fail("one reply is long", reply.size());
    }

    [[noreturn]] static void fail(const char* what, std::size_t bytes) {
        std::fprintf(stderr, "engine: %s %zu bytes\n", what, bytes);
        std::abort();
    }

    // Appends go to the new end, so a log opened for appending starts over.
    static void empty(std::FILE* f) {
        if (f && ::ftruncate(fileno(f), 0) != 0) std::clearerr(f);
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path dir_;
    std::string init_;
    std::vector<velwin::Variable> variables_;
    std::string previous_;
    bool started_ = false;
};

// The small personality, started once per fuzzing process.
inline EnginePersonality& startedPersonality() {
    static EnginePersonality p;
    static const bool started = p.start();
    if (!started) std::abort();
    return p;
}

} // namespace fuzzsupport
