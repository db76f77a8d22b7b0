// A standard-mode personality in a scratch folder: AIML documents, bot
// variables and tables written as files, the core started on it.
#pragma once

#include "core_testutil.h"
#include "engine_core.h"
#include "standard.h"

#include <map>
#include <string>
#include <vector>

namespace standardtest {

using enginetest::ScratchDir;
using enginetest::write_file;

struct Turn {
    std::string input;
    std::string reply;
};

// One table row: AIML categories (inside <aiml>), then a conversation.
struct Case {
    std::string name;
    std::string aiml;
    std::vector<Turn> turns;
};

class Personality {
public:
    // `files`: more files under data/ (bot.txt, person.txt and the like;
    // "../sets/x.txt" puts one beside data/).
    explicit Personality(const std::vector<std::string>& documents,
                         const std::map<std::string, std::string>& files = {},
                         const std::string& extra_init = "") {
        enginetest::reset_core();
        std::string list;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const std::string name = "aiml/doc" + std::to_string(i) + ".aiml";
            write_file(dir_.path() / name, documents[i]);
            list += name + "\n";
        }
        write_file(dir_.path() / "data/aiml.txt", list);
        for (const auto& [name, text] : files) write_file(dir_.path() / "data" / name, text);
        write_file(dir_.path() / "data/zorva.ini",
                   "aimlmode=standard\naimlfile=data/aiml.txt\ndatafile=data/bot.txt\n"
                   "personfile=data/person.txt\nperson2file=data/person2.txt\ngenderfile=data/gender.txt\n"
                   "substitutefile=data/substitute.txt\n" + extra_init);
        in_dir_ = std::make_unique<enginetest::InDir>(dir_.path());
        started_ = velwin::engine_start("data/zorva.ini");
    }
    ~Personality() {
        velwin::sessions_close();
        enginetest::reset_core();
    }
    bool started() const { return started_; }
    std::string ask(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(velwin::engine_respond(line, reply)) << line;
        return reply;
    }
    const ScratchDir& dir() const { return dir_; }
    // Starts the engine again on the same folder, as after a restart.
    bool restart() {
        velwin::sessions_close();
        return velwin::engine_start("data/zorva.ini");
    }

private:
    ScratchDir dir_;
    std::unique_ptr<enginetest::InDir> in_dir_;
    bool started_ = false;
};

inline std::string aiml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"1.0.1\">\n" + body + "\n</aiml>\n";
}

inline std::string cat(const std::string& pattern, const std::string& templ, const std::string& that = "") {
    return "<category><pattern>" + pattern + "</pattern>" + (that.empty() ? "" : "<that>" + that + "</that>") +
           "<template>" + templ + "</template></category>\n";
}

inline void run_case(const Case& c, const std::map<std::string, std::string>& files = {}) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> all = {{"bot.txt", "botname=Zorva\nbotmaster=Ada\n"}};
    all.insert(files.begin(), files.end());
    Personality p({aiml(c.aiml)}, all);
    ASSERT_TRUE(p.started());
    for (const Turn& t : c.turns) EXPECT_EQ(p.ask(t.input), t.reply) << c.name << ": " << t.input;
}

}  // namespace standardtest
