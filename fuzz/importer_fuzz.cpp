// velwin-import on one AIML file's bytes: kept as standard AIML (what a new
// personality gets) and converted into the native dialect in one of its
// three condition modes (chosen by the input's length, so every input stays
// plain AIML). A file the standard path writes must read back as it stands.
#include "importer.h"
#include "standardaiml.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velwin::import;
    static const ConditionMode modes[] = {ConditionMode::First, ConditionMode::Default, ConditionMode::Keep};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        ImportStats stats;
        FileOutcome outcome;
        const std::string kept = keepStandardAiml(bytes, "fuzz.aiml", stats, outcome);
        if (outcome.failure.empty() && outcome.how != "kept as written") {
            // Rewritten once, the file needs no second rewrite.
            ImportStats again;
            FileOutcome second;
            keepStandardAiml(kept, "fuzz.aiml", again, second);
            if (!second.failure.empty() || second.written != outcome.written) std::abort();
        }
    }
    ImportStats stats;
    FileOutcome outcome;
    convertAimlFile(bytes, "fuzz.aiml", modes[size % 3], stats, outcome);
    return 0;
}
