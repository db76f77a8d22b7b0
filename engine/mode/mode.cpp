// The engine's entry points choose the dialect the init file asks for: the
// native one unless it says "aimlmode=standard".
#include "engine_core.h"
#include "standard.h"

namespace velwin {

bool engine_start(const std::string& init_path) {
    if (!start_common(init_path)) return false;
    if (core().settings.standard) return standard::start(init_path);
    standard::state() = standard::State{};  // an earlier standard start-up's set is not kept
    return native_start();
}

bool engine_respond(const std::string& text, std::string& reply) {
    return core().settings.standard ? standard::respond(text, reply) : native_respond(text, reply);
}

}  // namespace velwin
