// The standard mode's loader on one AIML document in any encoding, then a
// few replies from what it loaded (templates, wildcards, topics, <that>).
#include "standardfixture.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::startStandard();
    fuzzsupport::emptyGraph();
    fuzzsupport::resetConversation();
    std::string error;
    velwin::standard::load_document(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", error);
    // Two lines: a reduction chain 500 deep costs its square in words.
    for (const char* line : {"hello world", "yes. i like tea and cake \xc3\xa9t\xc3\xa9 \xe6\x88\x91"}) {
        std::string reply;
        if (velwin::engine_respond(line, reply)) fuzzsupport::checkReply(reply);
    }
    return 0;
}
