// The standard mode's stored graph (data/aiml.graph) read back: the input is
// a whole stored file. Its header's hash of the rest is made right before
// it is read, as a file written on purpose would have it, so the checks of
// every count, reference and depth are what is tried. A file the reader
// takes then answers a few lines in place of the fixture's graph.
#include "graph_store.h"
#include "standardfixture.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velwin::standard::GraphStore;
    fuzzsupport::startStandard();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= GraphStore::header_size()) {
        const std::uint64_t hash = GraphStore::payload_hash(bytes);
        std::memcpy(bytes.data() + GraphStore::payload_hash_at(), &hash, sizeof hash);
    }
    velwin::standard::State loaded;
    if (!GraphStore::load_bytes(bytes, GraphStore::sources_of(bytes), loaded)) return 0;
    velwin::standard::State& live = velwin::standard::state();
    loaded.personality = live.personality;
    std::swap(live, loaded);
    fuzzsupport::resetConversation();
    for (const char* line : {"hello world. yes", "i like red and tea", "teach x is y. what is x", "count to 3"}) {
        std::string reply;
        if (velwin::engine_respond(line, reply)) fuzzsupport::checkReply(reply);
    }
    std::swap(live, loaded);
    live.forget_histories();
    live.that_at_hand = live.topic_at_hand = velwin::standard::WordsAtHand{};
    return 0;
}
