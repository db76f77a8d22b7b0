// What predicates and bot properties read when nobody set them, as AIML 2.0
// bots expect: a predicate starts from the bot's predicate default, an
// unset one reads the bot property default-get, and a bot property nobody
// gave reads default-property, else "unknown" (never nothing).
#include "engine_core.h"
#include "standard.h"

namespace velwin::standard {

const std::string* predicate_find(std::string_view name) {
    if (name.size() > 40) return nullptr;  // as var_get: no such variable
    if (const std::string* v = var_find(name)) return v;
    const auto& defaults = state().predicate_defaults;
    if (defaults.empty()) return nullptr;
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it = defaults.find(key);
    return it == defaults.end() ? nullptr : &it->second;
}

std::optional<std::string> predicate(std::string_view name) {
    if (const std::string* v = predicate_find(name)) return *v;
    return std::nullopt;
}

std::string unset_predicate() {
    const std::string* v = var_find("botdefault-get");
    return v ? *v : std::string();
}

std::string bot_property(std::string_view name) {
    const std::string* v = var_find("bot" + std::string(name));
    if (v && !v->empty()) return *v;
    const std::string* fallback = var_find("botdefault-property");
    return fallback && !fallback->empty() ? *fallback : std::string("unknown");
}

}  // namespace velwin::standard
