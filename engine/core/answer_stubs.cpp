// Placeholders until the matcher and the template evaluator arrive: every
// line gets an empty answer. Delete this file when they land.
#include "engine_core.h"

namespace velwin {

bool engine_respond(const std::string&, std::string& reply) {
    reply.clear();
    return true;
}
std::string answer_sentence(const std::string&) { return {}; }
bool wild_match(std::string_view input, std::string_view pattern, bool) { return input == pattern; }
void evaluate_template(std::string&) {}
void expand_random(std::string&) {}
void clean_reply(std::string&) {}

}  // namespace velwin
