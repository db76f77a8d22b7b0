// The standard mode's template evaluator: the elements of AIML 1.0.1 in
// document order, bounded by the reply's bounds.
#include "engine_core.h"
#include "reply_bounds.h"
#include "standard.h"
#include "unicode.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <ctime>

namespace velwin::standard {

namespace {

namespace fs = std::filesystem;

// Elements inside one another in one template; deeper ones give nothing.
constexpr int kDepthLimit = 200;

std::string name_of(const pugi::xml_node& n) {
    std::string_view name = n.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t index_attr(const pugi::xml_node& n, const char* attr = "index") {
    const char* v = n.attribute(attr).value();
    const long i = std::strtol(v, nullptr, 10);
    return i >= 1 ? static_cast<std::size_t>(i) : 1;
}

std::string pick(const std::vector<std::string>& v, std::size_t index) {
    return index >= 1 && index <= v.size() ? v[index - 1] : std::string();
}

// Whether a predicate's value matches a condition's value, a pattern of
// words with '*' and '_' compared after case folding.
bool value_matches(std::string_view pattern, std::string_view value) {
    const auto p = uni::split_words(pattern, true);
    const auto v = uni::split_words(value, false);
    if (p.size() > 64 || v.size() > 256) return false;
    // reach[j]: the pattern so far matches the first j words.
    std::vector<char> reach(v.size() + 1, 0), next(v.size() + 1, 0);
    reach[0] = 1;
    for (const auto& pw : p) {
        std::fill(next.begin(), next.end(), 0);
        const bool wild = pw.folded == "*" || pw.folded == "_";
        for (std::size_t j = 0; j <= v.size(); ++j) {
            if (!reach[j]) continue;
            if (wild) {
                for (std::size_t k = j + 1; k <= v.size(); ++k) next[k] = 1;
            } else if (j < v.size() && v[j].folded == pw.folded) {
                next[j + 1] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[v.size()] != 0;
}

class Evaluator {
public:
    explicit Evaluator(const MatchContext& ctx) : ctx_(ctx) {}

    std::string children(const pugi::xml_node& n, int depth) {
        std::string out;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            out += node(c, depth);
            if (!reply_fits(out.size())) return {};
        }
        return out;
    }

    std::string node(const pugi::xml_node& n, int depth) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            std::string_view v = n.value();
            std::string out;
            if (!v.empty() && uni::is_space(static_cast<unsigned char>(v.front()))) out += ' ';
            out += uni::collapse_spaces(v);
            if (v.size() > 1 && uni::is_space(static_cast<unsigned char>(v.back())) && out != " ") out += ' ';
            return out;
        }
        if (n.type() != pugi::node_element) return {};
        if (!reply_step()) return {};
        if (depth > kDepthLimit) {
            cut_reply("template elements nested deeper than " + std::to_string(kDepthLimit));
            return {};
        }
        return element(n, name_of(n), depth + 1);
    }

private:
    // The content, or <star/> for an empty element (<person/> and the like).
    std::string content_or_star(const pugi::xml_node& n, int depth) {
        if (!n.first_child()) return pick(ctx_.stars, 1);
        return children(n, depth);
    }

    std::string condition(const pugi::xml_node& n, int depth) {
        const pugi::xml_attribute name = n.attribute("name");
        const pugi::xml_attribute value = n.attribute("value");
        if (name && value) {
            const std::string pred = var_get(name.value()).value_or("");
            return value_matches(value.value(), pred) ? children(n, depth) : std::string();
        }
        for (pugi::xml_node li = n.first_child(); li; li = li.next_sibling()) {
            if (li.type() != pugi::node_element || name_of(li) != "li") continue;
            const pugi::xml_attribute li_name = name ? name : li.attribute("name");
            const pugi::xml_attribute li_value = li.attribute("value");
            if (!li_value) return children(li, depth);  // the default
            if (!li_name) continue;
            if (value_matches(li_value.value(), var_get(li_name.value()).value_or(""))) return children(li, depth);
        }
        return {};
    }

    std::string random(const pugi::xml_node& n, int depth) {
        std::vector<pugi::xml_node> items;
        for (pugi::xml_node li = n.first_child(); li; li = li.next_sibling())
            if (li.type() == pugi::node_element && name_of(li) == "li") items.push_back(li);
        if (items.empty()) return {};
        const auto k = static_cast<std::size_t>(core().random.next()) % items.size();
        return children(items[k], depth);
    }

    std::string learn(const std::string& file) {
        State& st = state();
        std::error_code ec;
        const fs::path path = fs::weakly_canonical(fs::absolute(native_path(uni::collapse_spaces(file)), ec), ec);
        const fs::path rel = path.lexically_relative(st.personality);
        if (ec || st.personality.empty() || rel.empty() || *rel.begin() == "..") {
            error_message("<learn> refused: " + file + " lies outside the personality's folder\n");
            return {};
        }
        load_file(path);
        return {};
    }

    std::string element(const pugi::xml_node& n, const std::string& name, int depth) {
        State& st = state();
        if (name == "star") return pick(ctx_.stars, index_attr(n));
        if (name == "thatstar") return pick(ctx_.thatstars, index_attr(n));
        if (name == "topicstar") return pick(ctx_.topicstars, index_attr(n));
        if (name == "that") {
            // index="reply,sentence", both counted back from the latest.
            std::string_view idx = n.attribute("index").value();
            std::size_t reply = 1, sentence = 1;
            if (!idx.empty()) {
                reply = std::max(1L, std::strtol(std::string(idx).c_str(), nullptr, 10));
                if (auto comma = idx.find(','); comma != std::string_view::npos)
                    sentence = std::max(1L, std::strtol(std::string(idx.substr(comma + 1)).c_str(), nullptr, 10));
            }
            const History& h = current_history();
            if (reply > h.replies.size()) return {};
            const auto& s = h.replies[reply - 1];
            return sentence <= s.size() ? s[s.size() - sentence] : std::string();
        }
        if (name == "input") {
            const History& h = current_history();
            const std::size_t i = index_attr(n);
            return i <= h.inputs.size() ? h.inputs[i - 1] : std::string();
        }
        if (name == "get") return var_get(n.attribute("name").value()).value_or("");
        if (name == "set") {
            const std::string pred = n.attribute("name").value();
            const std::string value = uni::collapse_spaces(children(n, depth));
            if (pred.empty()) return value;
            var_set(pred, value);
            std::string lower = pred;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return st.set_returns_name.count(lower) ? pred : value;
        }
        if (name == "bot") return var_get(std::string("bot") + n.attribute("name").value()).value_or("");
        if (name == "condition") return condition(n, depth);
        if (name == "random") return random(n, depth);
        if (name == "srai") return answer(uni::collapse_spaces(children(n, depth)));
        if (name == "sr") return answer(pick(ctx_.stars, 1));
        if (name == "person") return st.person.apply(uni::collapse_spaces(content_or_star(n, depth)));
        if (name == "person2") return st.person2.apply(uni::collapse_spaces(content_or_star(n, depth)));
        if (name == "gender") return st.gender.apply(uni::collapse_spaces(content_or_star(n, depth)));
        if (name == "uppercase") return uni::to_upper(children(n, depth));
        if (name == "lowercase") return uni::to_lower(children(n, depth));
        if (name == "formal") return uni::formal(children(n, depth));
        if (name == "sentence") return uni::sentence_case(children(n, depth));
        if (name == "think") {
            children(n, depth);
            return {};
        }
        if (name == "gossip") {
            const std::string text = uni::collapse_spaces(children(n, depth));
            EngineCore& c = core();
            if (c.gossip && !reply_writes_stopped() && reply_write(text.size() + 1)) {
                std::fwrite(text.data(), 1, text.size(), c.gossip.get());
                std::fputc('\n', c.gossip.get());
                std::fflush(c.gossip.get());
            }
            return {};
        }
        if (name == "date") {
            const std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            char buf[64];
            std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
            return buf;
        }
        if (name == "id") {
            const Session* s = core().sessions.active;
            return s ? s->key : std::string("default");
        }
        if (name == "size") return std::to_string(st.categories);
        if (name == "version") return "velwin (AIML 1.0.1)";
        if (name == "learn") return learn(children(n, depth));
        if (name == "system" || name == "javascript") {
            // Imported sets never run commands or scripts.
            if (!st.system_noted) error_message("<" + name + "> is not run in the standard mode; it answers empty\n");
            st.system_noted = true;
            return {};
        }
        if (name == "li" || name == "template") return children(n, depth);
        if (name == "br") return "<br>";  // the robot breaks the line there
        // Markup the robot strips later (<br/>, <a href=..>): kept as written.
        std::string out = "<" + std::string(n.name());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            out += " " + std::string(a.name()) + "=\"" + a.value() + "\"";
        if (!n.first_child()) return out + "/>";
        return out + ">" + children(n, depth) + "</" + n.name() + ">";
    }

    const MatchContext& ctx_;
};

}  // namespace

std::string evaluate(std::uint32_t templ, const MatchContext& ctx) {
    State& st = state();
    if (templ >= st.template_spans.size()) return {};
    const auto [off, size] = st.template_spans[templ];
    pugi::xml_document doc;
    if (!doc.load_buffer(st.templates.data() + off, size, pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
        return {};
    Evaluator e(ctx);
    return e.children(doc.document_element(), 0);
}

}  // namespace velwin::standard
