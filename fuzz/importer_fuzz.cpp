// velwin-import on one AIML file's bytes, in one of its three condition
// modes (chosen by the input's length, so every input stays plain AIML).
#include "importer.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velwin::import;
    static const ConditionMode modes[] = {ConditionMode::First, ConditionMode::Default, ConditionMode::Keep};
    ImportStats stats;
    FileOutcome outcome;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    convertAimlFile(bytes, "fuzz.aiml", modes[size % 3], stats, outcome);
    return 0;
}
