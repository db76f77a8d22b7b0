// The template evaluator on one template, as the work file holds it, with
// the small personality behind <srai>, the person files and the gossip file;
// then the reply cleaner on the result.
#include "enginefixture.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::startedPersonality().reset();
    velwin::EngineCore& c = velwin::core();
    c.capture = "Fish and CHIPS";
    c.previous_reply = "do you like cats";
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        velwin::evaluate_template(text);
        fuzzsupport::EnginePersonality::checkReply(text);
        text += "  <br>";
        velwin::clean_reply(text);
    } catch (const std::exception&) {
        // respond catches these and answers nothing; running out of memory
        // is reported by the fuzzer before it gets here.
    }
    return 0;
}
