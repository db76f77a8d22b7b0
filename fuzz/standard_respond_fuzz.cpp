// The standard mode's reply to one chat line (UTF-8 or not), twice, so that
// the second meets the first's <that> and topic.
#include "standardfixture.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::startStandard();
    fuzzsupport::resetConversation();
    const std::string line(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 2; ++i) {
        std::string reply;
        if (velwin::engine_respond(line, reply)) fuzzsupport::checkReply(reply);
    }
    return 0;
}
