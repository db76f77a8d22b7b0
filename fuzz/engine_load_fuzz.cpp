// The AIML loader and the work-file build on one personality file, then one
// reply from what was built.
#include "enginefixture.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::EnginePersonality p({"aiml/fuzz.aiml"});
    p.dropWorkFiles();
    p.write((p.dir() / "aiml/fuzz.aiml").string(), std::string(reinterpret_cast<const char*>(data), size));
    if (p.start()) {
        p.reset();
        std::string reply;
        if (velwin::engine_respond("Hello there. Yes? Double a", reply)) p.checkReply(reply);
    }
    return 0;
}
