// The readers of a bot's files beside its AIML (engine/botfiles) on one
// file's text, read as each kind: a set, a map, properties or predicate
// defaults, a substitution table (whose rules then have their chains
// resolved). Whatever the text, each reader keeps its bounds: no entry
// longer than the limit, no rule that rewrites every space or nothing, and
// resolving keeps every rule.
#include "botfiles.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velwin::botfiles;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& e : read_set(text).entries) {
        std::size_t words = 1;
        for (char c : e) words += c == ' ';
        if (e.empty() || words > kMaxEntryWords) std::abort();
    }
    for (const auto& [k, v] : read_pairs(text, ":", false).pairs)
        if (k.empty()) std::abort();
    read_pairs(text, "=:", true);
    const TableFile table = read_table(text);
    for (const auto& r : table.rules)
        if (r.search.empty() || r.search == " ") std::abort();
    if (resolve_chains(table.rules).size() != table.rules.size()) std::abort();
    return 0;
}
