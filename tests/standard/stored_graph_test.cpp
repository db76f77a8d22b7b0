// The graph and template tree stored beside the AIML list: read on a
// restart with unchanged files and answering alike, built again when any
// file it was made of changes, and a damaged or hostile file refused.
#include "graph_store.h"
#include "standard_testutil.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace standardtest;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

const std::string kDoc = aiml(
    cat("HELLO", "one") + cat("I LIKE <set>color</set>", "colour <star/>") + cat("I LIKE *", "other") +
    cat("HI <bot name=\"name\"/>", "hi me") + cat("I HAVE A <set>animal</set>", "a pet") +
    cat("ASK", "Do you like tea?") + cat("YES", "yes to <thatstar/>", "DO YOU LIKE *") +
    "<topic name=\"CARS\">" + cat("FAST", "cars are fast") + "</topic>" +
    cat("GO *", "<think><set name=\"topic\"><star/></set></think>ok") + cat("COUNT", "<size/> <vocabulary/>") +
    cat("TEACH", "<learn><category><pattern>NEW</pattern><template>learned</template></category></learn>ok"));

const std::map<std::string, std::string> kFiles = {{"bot.txt", "botname=Zorva\n"}, {"../sets/color.txt", "red\ngreen\n"}};

// Inputs whose answers do not depend on what was said before them, then a
// little conversation that does.
const std::vector<std::string> kInputs = {"hello",     "i like red", "i like tea", "hi zorva", "i have a cat",
                                          "count",     "ask",        "yes",        "go cars",  "fast",
                                          "teach",     "new",        "count"};

std::vector<std::string> talk(Personality& p) {
    std::vector<std::string> out;
    for (const std::string& in : kInputs) out.push_back(p.ask(in));
    return out;
}

// Restarts, and says whether the start-up read the stored graph.
bool restart_reads_stored(Personality& p) {
    enginetest::CapturedMessages messages(p.dir());
    EXPECT_TRUE(p.restart());
    return messages.text().find("read as stored") != std::string::npos;
}

fs::path stored_of(const Personality& p) { return p.dir().path() / "data" / "aiml.graph"; }

}  // namespace

TEST(StandardStoredGraph, ARestartReadsItAndAnswersAlike) {
    Personality p({kDoc}, kFiles);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(fs::exists(stored_of(p)));
    const std::vector<std::string> built = talk(p);
    EXPECT_EQ(built[0], "one");
    EXPECT_EQ(built[7], "yes to tea");
    EXPECT_EQ(built[9], "cars are fast");
    EXPECT_EQ(built[11], "learned");
    ASSERT_TRUE(restart_reads_stored(p));
    EXPECT_EQ(talk(p), built);
}

TEST(StandardStoredGraph, AnyChangeToWhatItWasMadeOfBuildsItAgain) {
    struct Change {
        std::string what;
        std::function<void(const fs::path& dir)> change;
        std::string input, before, after;
    };
    const std::vector<Change> changes = {
        {"an AIML file", [](const fs::path& d) { write_all(d / "aiml/doc0.aiml", aiml(cat("HELLO", "two"))); }, "hello",
         "one", "two"},
        {"a file added to the list",
         [](const fs::path& d) {
             write_all(d / "aiml/extra.aiml", aiml(cat("EXTRA", "extra")));
             write_all(d / "data/aiml.txt", "aiml/doc0.aiml\naiml/extra.aiml\n");
         },
         "extra", "", "extra"},
        {"a set file", [](const fs::path& d) { write_all(d / "sets/color.txt", "red\nblue\n"); }, "i like blue", "other",
         "colour blue"},
        {"a set file that was not there", [](const fs::path& d) { write_all(d / "sets/animal.txt", "cat\n"); },
         "i have a cat", "", "a pet"},
        {"the bot property a pattern names", [](const fs::path& d) { write_all(d / "data/bot.txt", "botname=Ada\n"); },
         "hi ada", "", "hi me"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Personality p({kDoc}, kFiles);
        ASSERT_TRUE(p.started());
        EXPECT_EQ(p.ask(c.input), c.before);
        c.change(p.dir().path());
        EXPECT_FALSE(restart_reads_stored(p));
        EXPECT_EQ(p.ask(c.input), c.after);
        // Built and stored again: the next restart reads it.
        EXPECT_TRUE(restart_reads_stored(p));
        EXPECT_EQ(p.ask(c.input), c.after);
    }
}

TEST(StandardStoredGraph, ADamagedFileIsRefusedAndBuiltAgain) {
    struct Damage {
        std::string what;
        std::function<void(std::string& bytes)> damage;
    };
    const std::vector<Damage> damages = {
        {"cut short", [](std::string& b) { b.resize(b.size() / 2); }},
        {"one byte changed", [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x40); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"another program's file", [](std::string& b) { b = "<?xml version=\"1.0\"?><aiml></aiml>"; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Personality p({kDoc}, kFiles);
        ASSERT_TRUE(p.started());
        const std::vector<std::string> built = talk(p);
        std::string bytes = read_all(stored_of(p));
        d.damage(bytes);
        write_all(stored_of(p), bytes);
        EXPECT_FALSE(restart_reads_stored(p));
        EXPECT_EQ(talk(p), built);
        EXPECT_TRUE(restart_reads_stored(p));
    }
}

TEST(StandardStoredGraph, AHostileFileIsCheckedNotTrusted) {
    // Bytes overwritten all through a well-formed file, with its hash made
    // right again, as someone writing the file on purpose would: the file is
    // refused, or what it holds answers without reading out of bounds.
    Personality p({kDoc}, kFiles);
    ASSERT_TRUE(p.started());
    const std::string good = read_all(stored_of(p));
    const std::uint64_t sources = velwin::standard::GraphStore::sources_of(good);
    const std::size_t header = velwin::standard::GraphStore::header_size();
    ASSERT_GT(good.size(), header);
    std::size_t refused = 0, tried = 0;
    for (std::size_t at = header; at + 4 <= good.size(); at += 7) {
        for (const std::uint32_t value : {0xffffffffu, 0x00000000u, 0x00000003u}) {
            std::string bytes = good;
            std::memcpy(bytes.data() + at, &value, 4);
            const std::uint64_t hash = velwin::standard::GraphStore::payload_hash(bytes);
            std::memcpy(bytes.data() + velwin::standard::GraphStore::payload_hash_at(), &hash, 8);
            velwin::standard::State st;
            ++tried;
            if (!velwin::standard::GraphStore::load_bytes(bytes, sources, st)) {
                ++refused;
                continue;
            }
            // Taken: it must answer like any graph (the sanitizers watch the reads).
            velwin::standard::State& live = velwin::standard::state();
            st.personality = live.personality;
            live = std::move(st);
            for (const std::string& in : kInputs) p.ask(in);
        }
    }
    // Most changes break a count, a reference or an order; the others only
    // change which words or templates the file holds.
    EXPECT_GT(refused, tried / 2);
    velwin::standard::State st;
    EXPECT_TRUE(velwin::standard::GraphStore::load_bytes(good, sources, st));
    EXPECT_FALSE(velwin::standard::GraphStore::load_bytes(good, sources + 1, st)) << "made of other sources";
}
