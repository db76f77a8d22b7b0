// A small personality built on the fly for the matcher and evaluator tests.
#pragma once

#include "core_testutil.h"

#include <string>
#include <vector>

namespace enginetest {

struct Category {
    // Not explicit, so tests can write a category as a braced list of two or three strings.
    Category(std::string p, std::string t, std::string th = {})
        : pattern(std::move(p)), tmpl(std::move(t)), that(std::move(th)) {}
    std::string pattern;
    std::string tmpl;
    std::string that;  // empty: no that-part
};

// Starts the core on the given categories, laid out one element per line,
// with optional substitution files; messages are captured.
class AnswerTest : public ::testing::Test {
protected:
    // The core outlives a single test, so it is reset on both sides. TearDown runs even after a
    // fatal failure.
    void SetUp() override { reset_core(); }
    void TearDown() override {
        reset_core();
        messages_.reset();
    }

    // An empty text means that neither the file nor its ini key is written.
    struct Extra {
        std::string substitute, person, person2, personf;
        bool logging = false;
        bool gossip = false;
    };

    void start(const std::vector<Category>& cats) { start(cats, Extra()); }
    void start(const std::vector<Category>& cats, const Extra& extra) {
        std::string aiml = "<zorva>\n";
        for (const Category& c : cats) {
            // Texts go in unescaped, so tags such as <star/> and <name/> reach the engine as
            // markup.
            aiml += "<category>\n<pattern>" + c.pattern + "</pattern>\n";
            if (!c.that.empty()) aiml += "<that>" + c.that + "</that>\n";
            aiml += "<template>" + c.tmpl + "</template>\n</category>\n";
        }
        aiml += "</zorva>\n";
        // A test may call start several times in the same directory. The work files of the earlier
        // set must be gone before start-up, or they could be taken for those of the new one.
        std::filesystem::remove(dir / "patterns.txt");
        std::filesystem::remove(dir / "templates.txt");
        write_file(dir / "set.aiml", aiml);
        write_file(dir / "list.txt", dir / "set.aiml");
        std::string ini = "aimlfile=" + (dir / "list.txt") + "\npatternfile=" + (dir / "patterns.txt") +
                          "\ntemplatefile=" + (dir / "templates.txt") + "\nunsortedfile=" +
                          (dir / "unsorted.txt") + "\n";
        // The key names both the ini entry and the file: personfile is written to personfile.txt.
        auto rules = [&](const char* key, const std::string& text) {
            if (text.empty()) return;
            write_file(dir / (std::string(key) + ".txt"), text);
            ini += std::string(key) + "=" + (dir / (std::string(key) + ".txt")) + "\n";
        };
        rules("substitutefile", extra.substitute);
        rules("personfile", extra.person);
        rules("person2file", extra.person2);
        rules("personffile", extra.personf);
        if (extra.logging) ini += "logging=yes\nlogfile=" + (dir / "chat.log") + "\n";
        if (extra.gossip) ini += "gossipfile=" + (dir / "gossip.txt") + "\n";
        write_file(dir / "zorva.ini", ini);
        // The old capture must end first, because the assignment below builds the new one before
        // it destroys the old.
        messages_.reset();
        messages_ = std::make_unique<CapturedMessages>(dir);
        // A failure here leaves only start, and the calling test runs on.
        ASSERT_TRUE(velwin::engine_start(dir / "zorva.ini"));
        // A fixed seed makes random choices repeat from run to run.
        velwin::core().random.seed = 1;
    }

    // Messages written since start-up, without the build's progress lines.
    std::string messages() const { return messages_ ? messages_->text() : std::string(); }

    std::string respond(const std::string& line) {
        std::string reply;
        // Not fatal, so the reply is still returned for the caller's own check.
        EXPECT_TRUE(velwin::engine_respond(line, reply));
        return reply;
    }

    // Taken by value because the evaluator rewrites its argument in place.
    std::string evaluate(std::string text) {
        velwin::evaluate_template(text);
        return text;
    }

    ScratchDir dir;

private:
    std::unique_ptr<CapturedMessages> messages_;
};

}  // namespace enginetest
