// The engine's reply to one chat line (what respond and stripurl do), from a
// small personality whose reductions loop and grow.
#include "enginefixture.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::startedPersonality().reset();
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string reply;
    if (!velwin::engine_respond(line, reply)) return 0;
    fuzzsupport::EnginePersonality::checkReply(reply);
    velwin::strip_markup(reply);
    return 0;
}
