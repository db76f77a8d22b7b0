// A standard-mode personality for the fuzz targets: a few categories with
// wildcards, <that>, topics and reductions, started once in a scratch folder.
#pragma once

#include "engine_core.h"
#include "reply_bounds.h"
#include "scratchdir.h"
#include "standard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

inline const char* standardAiml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><aiml version=\"1.0.1\">"
           "<category><pattern>HELLO *</pattern><template>Hi <star/>. <srai>HOW ARE YOU</srai></template></category>"
           "<category><pattern>HOW ARE YOU</pattern><template>Fine, <person2/> <random><li>a</li><li>b</li></random></template></category>"
           "<category><pattern>_ LIKE * AND *</pattern><template><set name=\"it\"><star index=\"3\"/></set><think><set name=\"topic\">food</set></think></template></category>"
           "<category><pattern>YES</pattern><that>* FINE *</that><template><thatstar/> <input index=\"2\"/> <that index=\"1,1\"/></template></category>"
           "<category><pattern>LOOP *</pattern><template><srai>LOOP <star/></srai></template></category>"
           "<topic name=\"FOOD\"><category><pattern>*</pattern><template><condition name=\"it\"><li value=\"*\"><uppercase><get name=\"it\"/></uppercase></li><li>none</li></condition><topicstar/></template></category></topic>"
           "<category><pattern>I LIKE <set>colour</set> #</pattern><template><map name=\"colour\"><star/></map> <first><star index=\"2\"/></first> <explode><star/></explode></template></category>"
           "<category><pattern>TEACH * IS ^</pattern><template><learn><category><pattern>WHAT IS <eval><star/></eval></pattern><template><eval><star index=\"2\"/></eval> <get name=\"it\"/></template></category></learn>ok</template></category>"
           "<category><pattern>COUNT TO <set>number</set></pattern><template><think><set var=\"i\">1</set></think><condition var=\"i\"><li><value><star/></value>done</li><li><get var=\"i\"/> <think><set var=\"i\"><map name=\"successor\"><get var=\"i\"/></map></set></think><loop/></li></condition></template></category>"
           "<category><pattern>$WHAT ^</pattern><template><request index=\"2\"/> <response/> <interval><format>%Y</format><from><star/></from><to>2030</to></interval></template></category>"
           "<category><pattern>*</pattern><template><sr/><gossip><star/></gossip><formal><star/></formal></template></category>"
           "</aiml>";
}

// Starts the core on the personality; the loader target empties the graph
// and loads its own document instead.
inline void startStandard() {
    static bool started = [] {
        namespace fs = std::filesystem;
        const fs::path dir = scratchDir() / "standard";
        fs::create_directories(dir / "data");
        std::ofstream(dir / "data/one.aiml") << standardAiml();
        std::ofstream(dir / "data/aiml.txt") << (dir / "data/one.aiml").string() << "\n";
        std::ofstream(dir / "data/bot.txt") << "botname=Zörva\n";
        fs::create_directories(dir / "sets");
        fs::create_directories(dir / "maps");
        std::ofstream(dir / "sets/colour.txt") << "red\ndark blue\n";
        std::ofstream(dir / "maps/colour.txt") << "red:rot\ndark blue:dunkelblau\n";
        std::ofstream(dir / "data/zorva.ini")
            << "aimlmode=standard\naimlfile=" << (dir / "data/aiml.txt").string() << "\ndatafile="
            << (dir / "data/bot.txt").string() << "\ngossipfile=" << (dir / "gossip.txt").string() << "\n";
        return velwin::engine_start((dir / "data/zorva.ini").string());
    }();
    if (!started) std::abort();
}

inline void emptyGraph() {
    velwin::standard::state().clear_categories();
}

// What each input starts from: no chatter history, no variables set by the
// input before.
inline void resetConversation() {
    velwin::standard::state().forget_histories();
    velwin::EngineCore& c = velwin::core();
    c.previous_reply.clear();
    c.variables.erase(std::remove_if(c.variables.begin(), c.variables.end(),
                                     [](const velwin::Variable& v) { return v.name.rfind("bot", 0) != 0; }),
                      c.variables.end());
    c.random.seed = 1;
    if (c.gossip && ::ftruncate(fileno(c.gossip.get()), 0) != 0) std::clearerr(c.gossip.get());
}

inline void checkReply(const std::string& reply) {
    if (reply.size() > velwin::kReplyTextLimit + 8) {
        std::fprintf(stderr, "standard: one reply is %zu bytes\n", reply.size());
        std::abort();
    }
}

}  // namespace fuzzsupport
