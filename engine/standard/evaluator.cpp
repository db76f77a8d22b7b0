// The standard mode's template evaluator: the elements of AIML 2.0 and
// 1.0.1 in document order over the compact template tree, bounded by the
// reply's bounds.
#include "engine_core.h"
#include "reply_bounds.h"
#include "standard.h"
#include "unicode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

namespace velwin::standard {

namespace {

namespace fs = std::filesystem;

// Times one <condition> may run again by <loop/>.
constexpr int kLoopLimit = 100;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string pick(const std::vector<std::string>& v, std::size_t index) {
    return index >= 1 && index <= v.size() ? v[index - 1] : std::string();
}

std::size_t to_index(std::string_view v) {
    const long i = std::strtol(std::string(v).c_str(), nullptr, 10);
    return i >= 1 ? static_cast<std::size_t>(i) : 1;
}

// Whether a predicate's value matches a condition's value, a pattern of
// words with '*' and '_' compared after case folding. "*" alone takes any
// value that is set.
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
        const bool zero = pw.folded == "#" || pw.folded == "^";
        for (std::size_t j = 0; j <= v.size(); ++j) {
            if (!reach[j]) continue;
            if (zero) next[j] = 1;
            if (wild || zero) {
                for (std::size_t k = j + 1; k <= v.size(); ++k) next[k] = 1;
            } else if (j < v.size() && v[j].folded == pw.folded) {
                next[j + 1] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[v.size()] != 0;
}

std::string escape_xml(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Java date patterns (jformat) as strftime formats, for the letters in use.
std::string java_to_strftime(std::string_view j) {
    std::string out;
    for (std::size_t i = 0; i < j.size();) {
        const char c = j[i];
        std::size_t n = 1;
        while (i + n < j.size() && j[i + n] == c) ++n;
        i += n;
        switch (c) {
            case 'y': out += n == 2 ? "%y" : "%Y"; break;
            case 'M': out += n >= 4 ? "%B" : n == 3 ? "%b" : "%m"; break;
            case 'd': out += "%d"; break;
            case 'D': out += "%j"; break;
            case 'E': out += n >= 4 ? "%A" : "%a"; break;
            case 'H': out += "%H"; break;
            case 'h': out += "%I"; break;
            case 'm': out += "%M"; break;
            case 's': out += "%S"; break;
            case 'a': out += "%p"; break;
            case 'z': case 'Z': out += "%Z"; break;
            case '%': out += "%%"; break;
            case '\'': break;
            default: out.append(n, c);
        }
    }
    return out;
}

// The categories <learnf> taught, written whole beside and renamed into place.
void save_learnf() {
    State& st = state();
    if (st.learnf_file.empty()) return;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"2.0\">\n";
    for (const std::string& c : st.learnf_categories) text += c + "\n";
    text += "</aiml>\n";
    std::error_code ec;
    fs::create_directories(st.learnf_file.parent_path(), ec);
    const fs::path tmp = st.learnf_file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            error_message("<learnf>: cannot write " + tmp.string() + "\n");
            return;
        }
    }
    fs::rename(tmp, st.learnf_file, ec);
    if (ec) error_message("<learnf>: cannot write " + st.learnf_file.string() + ": " + ec.message() + "\n");
}

// The file's layout at the edges of a piece of content (what `s` holds
// from `from` on) is not text.
void drop_soft_edges(std::string& s, std::size_t from = 0) {
    std::size_t b = from, e = s.size();
    while (b < e && s[b] == kSoftSpace) ++b;
    while (e > b && s[e - 1] == kSoftSpace) --e;
    s.resize(e);
    if (b > from) s.erase(from, b - from);
}

// A label with the address it leads to, as a chatter can read it.
std::string label_with_url(std::string label, const std::string& url) {
    if (url.empty()) return label;
    if (label.empty() || label == url) return url;
    return label + " (" + url + ")";
}

class Evaluator {
public:
    explicit Evaluator(const MatchContext& ctx) : ctx_(ctx), st_(state()), t_(st_.tree) {}

    // An element's content, without the layout at its edges.
    std::string children(std::uint32_t n, int depth) {
        std::string out;
        append_children(n, depth, out);
        drop_soft_edges(out);
        return out;
    }

    std::string children_as_written(std::uint32_t n, int depth) {
        std::string out;
        append_children(n, depth, out);
        return out;
    }

    std::string node(std::uint32_t i, int depth) {
        std::string out;
        append_node(i, depth, out);
        return out;
    }

    // What an element's children say, added to `out` (most elements say
    // their part straight into the text being built).
    void append_children(std::uint32_t n, int depth, std::string& out) {
        const std::size_t start = out.size();
        for (std::uint32_t c = t_.node(n).first_child; c; c = t_.node(c).next) {
            const TNode k = t_.node(c);
            if (k.tag == Tag::Param) continue;
            if (k.tag == Tag::Text) out += t_.text(k);
            else append_node(c, depth, out);
            if (!reply_fits(out.size() - start)) {
                out.resize(start);
                return;
            }
        }
    }

    void append_node(std::uint32_t i, int depth, std::string& out) {
        const TNode n = t_.node(i);
        if (n.tag == Tag::Text) {
            out += t_.text(n);
            return;
        }
        if (!reply_step()) return;
        if (n.tag == Tag::TooDeep) {
            cut_reply("template elements nested too deep");
            return;
        }
        ++depth;
        switch (n.tag) {
            case Tag::Star: case Tag::Thatstar: case Tag::Topicstar: {
                const auto& all = n.tag == Tag::Star ? ctx_.stars : n.tag == Tag::Thatstar ? ctx_.thatstars : ctx_.topicstars;
                const std::size_t k = n.attr_count || n.first_child ? index_of(i, depth) : 1;
                if (k >= 1 && k <= all.size()) out += all[k - 1];
                return;
            }
            case Tag::Random: {
                const std::size_t mark = out.size();
                if (const std::uint32_t li = random_item(i)) append_children(li, depth, out);
                drop_soft_edges(out, mark);
                return;
            }
            case Tag::Li: case Tag::Template: {
                const std::size_t mark = out.size();
                append_children(i, depth, out);
                drop_soft_edges(out, mark);
                return;
            }
            default: out += element(i, depth);
        }
    }

private:
    // An attribute, or the same given as a child element; nothing when neither.
    std::optional<std::string> param(std::uint32_t i, std::string_view name, int depth) {
        const TNode& n = t_.node(i);
        if (const TAttr* a = t_.attr(n, name)) return std::string(t_.value(*a));
        if (std::uint32_t p = t_.param(n, name)) return uni::collapse_spaces(children(p, depth));
        return std::nullopt;
    }

    std::size_t index_of(std::uint32_t i, int depth) {
        auto v = param(i, "index", depth);
        return v ? to_index(*v) : 1;
    }

    // The content, or <star/> for an empty element (<person/> and the like).
    std::string content_or_star(std::uint32_t i, int depth) {
        bool any = false;
        for (std::uint32_t c = t_.node(i).first_child; c; c = t_.node(c).next)
            if (t_.node(c).tag != Tag::Param) any = true;
        if (!any) return pick(ctx_.stars, 1);
        return children(i, depth);
    }

    // A predicate (name; its default when unset) or a local variable (var);
    // nothing when it has no value.
    std::optional<std::string> read(const std::optional<std::string>& name, const std::optional<std::string>& var) {
        if (var) {
            auto it = locals_.find(lower_ascii(*var));
            return it == locals_.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        if (name) return predicate(*name);
        return std::nullopt;
    }

    // One <condition> (with `name`/`var` and `value`, or items): the text of
    // the item taken, again while it holds <loop/>.
    std::string condition(std::uint32_t i, int depth) {
        const auto name = param(i, "name", depth);
        const auto var = param(i, "var", depth);
        if ((name || var) && (t_.attr(t_.node(i), "value") || t_.param(t_.node(i), "value"))) {
            const auto value = param(i, "value", depth);
            return holds(read(name, var), *value, !var) ? children(i, depth) : std::string();
        }
        std::string out;
        for (int round = 0;; ++round) {
            if (round == kLoopLimit) {
                // What the rounds said so far is the answer.
                error_message("<loop/> in a <condition> stopped after " + std::to_string(kLoopLimit) + " rounds\n");
                break;
            }
            loop_ = false;
            bool taken = false;
            for (std::uint32_t li = t_.node(i).first_child; li && !taken; li = t_.node(li).next) {
                if (t_.node(li).tag != Tag::Li) continue;
                const auto li_name = name ? name : param(li, "name", depth);
                const auto li_var = var ? var : param(li, "var", depth);
                const bool has_value = t_.attr(t_.node(li), "value") || t_.param(t_.node(li), "value");
                if (!has_value) {
                    taken = true;  // the default
                } else if (li_name || li_var) {
                    taken = holds(read(li_name, li_var), *param(li, "value", depth), !li_var);
                }
                if (taken) out += children_as_written(li, depth);
            }
            if (!taken || !loop_ || reply_cut()) break;
            if (!reply_fits(out.size())) return {};
        }
        loop_ = false;
        // The rounds are joined as the template writes them; only the
        // layout at the ends of the whole goes.
        drop_soft_edges(out);
        return out;
    }

    // "*" holds for any value that is set; other values are compared with
    // what an unset predicate reads (default-get), so bots that test for
    // "unknown" find it. A local variable has no default.
    static bool holds(const std::optional<std::string>& actual, std::string_view wanted, bool is_predicate) {
        if (uni::collapse_spaces(wanted) == "*") return actual && !uni::collapse_spaces(*actual).empty();
        return value_matches(wanted, actual ? *actual : is_predicate ? unset_predicate() : std::string());
    }

    // The <li> a <random> takes, 0 when it has none.
    std::uint32_t random_item(std::uint32_t i) {
        std::size_t count = 0;
        for (std::uint32_t li = t_.node(i).first_child; li; li = t_.node(li).next)
            if (t_.node(li).tag == Tag::Li) ++count;
        if (count == 0) return 0;
        std::size_t k = static_cast<std::size_t>(core().random.next()) % count;
        for (std::uint32_t li = t_.node(i).first_child; li; li = t_.node(li).next)
            if (t_.node(li).tag == Tag::Li && k-- == 0) return li;
        return 0;
    }

    std::string learn_file(const std::string& file) {
        std::error_code ec;
        const fs::path path = fs::weakly_canonical(fs::absolute(native_path(uni::collapse_spaces(file)), ec), ec);
        const fs::path rel = path.lexically_relative(st_.personality);
        if (ec || st_.personality.empty() || rel.empty() || *rel.begin() == "..") {
            error_message("<learn> refused: " + file + " lies outside the personality's folder\n");
            return {};
        }
        load_file(path);
        return {};
    }

    // The XML of a node as written, with each <eval> replaced by its value.
    void serialise(std::uint32_t i, int depth, std::string& out) {
        const TNode& n = t_.node(i);
        if (n.tag == Tag::Text) {
            std::string text = escape_xml(t_.text(n));
            std::replace(text.begin(), text.end(), kSoftSpace, '\n');
            out += text;
            return;
        }
        if (n.tag == Tag::Eval) {
            out += escape_xml(uni::collapse_spaces(children(i, depth)));
            return;
        }
        if (n.tag == Tag::TooDeep || depth > 200 || out.size() > kLearnedCategoryBytes) return;
        const std::string name(t_.element_name(n));
        out += "<" + name;
        attrs_of(n, out);
        if (!n.first_child) {
            out += "/>";
            return;
        }
        out += ">";
        for (std::uint32_t c = n.first_child; c; c = t_.node(c).next) serialise(c, depth + 1, out);
        out += "</" + name + ">";
    }

    void attrs_of(const TNode& n, std::string& out) {
        for (std::uint32_t a = 0; a < n.attr_count; ++a) {
            const TAttr& at = t_.attr_at(n, a);
            out += " " + std::string(t_.name(at)) + "=\"" + escape_xml(t_.value(at)) + "\"";
        }
    }


    std::string learn(std::uint32_t i, int depth, bool forever) {
        bool any_category = false;
        for (std::uint32_t c = t_.node(i).first_child; c; c = t_.node(c).next) {
            if (t_.node(c).tag != Tag::Category) continue;
            any_category = true;
            std::string xml;
            serialise(c, depth, xml);
            std::string error;
            const std::string owner = forever ? std::string(kEveryone) : session_key_now();
            if (!learn_category(xml, owner, error)) {
                error_message(std::string(forever ? "<learnf>" : "<learn>") + ": a category not learned: " + error + "\n");
            } else if (forever) {
                save_learnf();
            }
        }
        if (!any_category && !forever) return learn_file(children(i, depth));
        return {};
    }

    // <date format="strftime" | jformat="Java pattern"/>.
    std::string date(std::uint32_t i, int depth) {
        std::string format = "%a %b %d %H:%M:%S %Y";
        if (auto f = param(i, "format", depth)) format = *f;
        else if (auto j = param(i, "jformat", depth)) format = java_to_strftime(*j);
        if (format.size() > 128) return {};
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[512];
        const std::size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
        return std::string(buf, n);
    }

    // <interval>: the whole years, months, days, hours, minutes or seconds
    // from one date to another, both read with the format given.
    std::string interval(std::uint32_t i, int depth) {
        std::string format = "%a %b %d %H:%M:%S %Y";
        if (auto f = param(i, "format", depth)) format = *f;
        else if (auto j = param(i, "jformat", depth)) format = java_to_strftime(*j);
        const std::string style = lower_ascii(uni::collapse_spaces(param(i, "style", depth).value_or("days")));
        auto parse = [&](const std::optional<std::string>& text, std::tm& tm) {
            tm = std::tm{};
            if (!text) return false;
            const std::string s = uni::collapse_spaces(*text);
            const char* end = strptime(s.c_str(), format.c_str(), &tm);
            if (!end) return false;
            tm.tm_isdst = -1;
            return true;
        };
        std::tm from{}, to{};
        if (!parse(param(i, "from", depth), from) || !parse(param(i, "to", depth), to)) return "unknown";
        std::tm from_copy = from, to_copy = to;
        const std::time_t a = std::mktime(&from_copy), b = std::mktime(&to_copy);
        if (a == -1 || b == -1) return "unknown";
        long long months = (to.tm_year - from.tm_year) * 12LL + (to.tm_mon - from.tm_mon);
        if (to.tm_mday < from.tm_mday) --months;
        const long long secs = static_cast<long long>(std::difftime(b, a));
        if (style == "years") return std::to_string(months / 12);
        if (style == "months") return std::to_string(months);
        if (style == "hours") return std::to_string(secs / 3600);
        if (style == "minutes") return std::to_string(secs / 60);
        if (style == "seconds") return std::to_string(secs);
        return std::to_string(secs / 86400);
    }

    std::string map(std::uint32_t i, int depth) {
        const std::string name = lower_ascii(uni::collapse_spaces(param(i, "name", depth).value_or("")));
        const std::string key = uni::collapse_spaces(children(i, depth));
        if (auto m = st_.maps.find(name); m != st_.maps.end())
            if (auto v = m->second.find(folded_key(key)); v != m->second.end()) return v->second;
        if (auto v = builtin_map(name, key)) return *v;
        return "unknown";
    }

    // The first word of the content and the rest; NIL for none.
    std::string first_or_rest(std::uint32_t i, int depth, bool first) {
        const std::string text = uni::collapse_spaces(children(i, depth));
        if (text.empty()) return "NIL";
        const std::size_t sp = text.find(' ');
        if (first) return text.substr(0, sp);
        return sp == std::string::npos ? "NIL" : text.substr(sp + 1);
    }

    std::string explode(std::uint32_t i, int depth) {
        const std::string text = children(i, depth);
        std::string out;
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t at = pos;
            const char32_t c = uni::next(text, pos);
            if (!uni::is_word(c)) continue;
            if (!out.empty()) out += ' ';
            out.append(text, at, pos - at);
        }
        return out;
    }

    // What the category gives when a service is off: its default.
    std::string service_default(std::uint32_t i, int depth, const char* what) {
        if (!noted_service_) error_message(std::string("<") + what + "> is off in the standard mode; the category's default answers\n");
        noted_service_ = true;
        if (auto d = param(i, "default", depth)) return *d;
        if (std::string(what) == "sraix") return answer("SRAIXFAILED");
        return {};
    }

    std::string element(std::uint32_t i, int depth) {
        const TNode& n = t_.node(i);
        switch (n.tag) {
            case Tag::Star: return pick(ctx_.stars, index_of(i, depth));
            case Tag::Thatstar: return pick(ctx_.thatstars, index_of(i, depth));
            case Tag::Topicstar: return pick(ctx_.topicstars, index_of(i, depth));
            case Tag::That: {
                // index="reply,sentence", both counted back from the latest.
                const std::string idx = param(i, "index", depth).value_or("");
                std::size_t reply = 1, sentence = 1;
                if (!idx.empty()) {
                    reply = to_index(idx);
                    if (auto comma = idx.find(','); comma != std::string::npos) sentence = to_index(idx.substr(comma + 1));
                }
                const History& h = current_history();
                if (reply > h.replies.size()) return {};
                const auto& s = h.replies[reply - 1].sentences();
                return sentence <= s.size() ? s[s.size() - sentence] : std::string();
            }
            case Tag::Input: return pick(std::vector<std::string>(current_history().inputs.begin(), current_history().inputs.end()), index_of(i, depth));
            case Tag::Request: {
                const History& h = current_history();
                const std::size_t k = index_of(i, depth);
                return k <= h.requests.size() ? uni::collapse_spaces(h.requests[k - 1]) : std::string();
            }
            case Tag::Response: {
                const History& h = current_history();
                const std::size_t k = index_of(i, depth);
                return k <= h.responses.size() ? h.responses[k - 1] : std::string();
            }
            case Tag::Get: {
                const auto var = param(i, "var", depth);
                auto v = read(param(i, "name", depth), var);
                return v ? *v : var ? std::string() : unset_predicate();
            }
            case Tag::Set: {
                const auto name = param(i, "name", depth);
                const auto var = param(i, "var", depth);
                const std::string value = uni::collapse_spaces(children(i, depth));
                if (var) {
                    if (locals_.size() < 64 || locals_.count(lower_ascii(*var))) locals_[lower_ascii(*var)] = value;
                    return value;
                }
                if (!name || name->empty()) return value;
                var_set(*name, value);
                return st_.set_returns_name.count(lower_ascii(*name)) ? *name : value;
            }
            case Tag::Bot: return bot_property(param(i, "name", depth).value_or(""));
            case Tag::Condition: return condition(i, depth);
            case Tag::Random: {
                const std::uint32_t li = random_item(i);
                return li ? children(li, depth) : std::string();
            }
            case Tag::Srai: return answer(uni::collapse_spaces(children(i, depth)));
            case Tag::Sr: return answer(pick(ctx_.stars, 1));
            case Tag::Person: return st_.person.apply(uni::collapse_spaces(content_or_star(i, depth)));
            case Tag::Person2: return st_.person2.apply(uni::collapse_spaces(content_or_star(i, depth)));
            case Tag::Gender: return st_.gender.apply(uni::collapse_spaces(content_or_star(i, depth)));
            case Tag::Uppercase: return uni::to_upper(children(i, depth));
            case Tag::Lowercase: return uni::to_lower(children(i, depth));
            case Tag::Formal: return uni::formal(children(i, depth));
            case Tag::Sentence: return uni::sentence_case(children(i, depth));
            case Tag::Think: children(i, depth); return {};
            case Tag::Gossip: {
                const std::string text = uni::collapse_spaces(children(i, depth));
                EngineCore& c = core();
                if (c.gossip && !reply_writes_stopped() && reply_write(text.size() + 1)) {
                    std::fwrite(text.data(), 1, text.size(), c.gossip.get());
                    std::fputc('\n', c.gossip.get());
                    std::fflush(c.gossip.get());
                }
                return {};
            }
            case Tag::Date: return date(i, depth);
            case Tag::Interval: return interval(i, depth);
            case Tag::Id: {
                const Session* s = core().sessions.active;
                return s ? s->key : std::string("default");
            }
            case Tag::Size: return std::to_string(st_.categories);
            case Tag::Vocabulary: return std::to_string(st_.graph.vocabulary());
            case Tag::Version: return "velwin (AIML 2.0)";
            case Tag::Program: return "velwin";
            case Tag::Learn: return learn(i, depth, false);
            case Tag::Learnf: return learn(i, depth, true);
            case Tag::Eval: return children(i, depth);
            case Tag::Map: return map(i, depth);
            case Tag::Loop: loop_ = true; return {};
            case Tag::First: return first_or_rest(i, depth, true);
            case Tag::Rest: return first_or_rest(i, depth, false);
            case Tag::Explode: return explode(i, depth);
            case Tag::Normalize: return st_.substitutions.apply(uni::collapse_spaces(children(i, depth)));
            case Tag::Denormalize: return st_.denormal.apply(uni::collapse_spaces(children(i, depth)));
            case Tag::Oob: return {};  // instructions for a client's device, never said
            case Tag::Sraix: return service_default(i, depth, "sraix");
            case Tag::System: return service_default(i, depth, "system");
            case Tag::Javascript: return service_default(i, depth, "javascript");
            case Tag::Li: case Tag::Template: return children(i, depth);
            case Tag::Br: return "<br>";  // the robot breaks the line there
            case Tag::Delay: case Tag::Split: return "<br>";  // a pause or a new message: a new line
            case Tag::A: return label_with_url(uni::collapse_spaces(children(i, depth)), attribute(n, "href"));
            case Tag::Img: return label_with_url(attribute(n, "alt"), attribute(n, "src"));
            case Tag::Button: case Tag::Reply: case Tag::Link: return labelled(i, depth);
            case Tag::Image: case Tag::Video: return uni::collapse_spaces(children(i, depth));
            case Tag::Card: case Tag::Carousel: case Tag::List: return lines(i, depth, false);
            case Tag::Olist: return lines(i, depth, true);
            default: break;
        }
        // Any other element (an HTML one, a name misspelt): its text, never markup.
        return children(i, depth);
    }

    std::string attribute(const TNode& n, std::string_view name) const {
        const TAttr* a = t_.attr(n, name);
        return a ? uni::collapse_spaces(t_.value(*a)) : std::string();
    }

    // <button>, <reply>, <link>: the <text> (or the content), with the <url>
    // it leads to; a <postback> is for the platform, never said.
    std::string labelled(std::uint32_t i, int depth) {
        const TNode n = t_.node(i);
        const std::uint32_t text = t_.child(n, "text");
        const std::uint32_t url = t_.child(n, "url");
        const std::uint32_t postback = t_.child(n, "postback");
        std::string label;
        if (text) {
            label = children(text, depth);
        } else {
            for (std::uint32_t c = n.first_child; c; c = t_.node(c).next) {
                const TNode k = t_.node(c);
                if (c == url || c == postback || k.tag == Tag::Param) continue;
                label += k.tag == Tag::Text ? std::string(t_.text(k)) : node(c, depth);
            }
        }
        return label_with_url(uni::collapse_spaces(label), url ? uni::collapse_spaces(children(url, depth)) : std::string());
    }

    // <card>, <carousel>, <list>, <olist>: each part on a line of its own.
    std::string lines(std::uint32_t i, int depth, bool numbered) {
        std::string out;
        int count = 0;
        for (std::uint32_t c = t_.node(i).first_child; c; c = t_.node(c).next) {
            const TNode k = t_.node(c);
            if (k.tag == Tag::Param) continue;
            const std::string line = uni::collapse_spaces(k.tag == Tag::Text ? std::string(t_.text(k)) : node(c, depth));
            if (line.empty()) continue;
            if (!out.empty()) out += "<br>";
            if (numbered) out += std::to_string(++count) + ". ";
            out += line;
            if (!reply_fits(out.size())) return {};
        }
        return out;
    }

    const MatchContext& ctx_;
    State& st_;
    const TemplateTree& t_;
    std::map<std::string, std::string> locals_;
    bool loop_ = false;
    bool noted_service_ = false;
};

}  // namespace

std::string evaluate(std::uint32_t templ, const MatchContext& ctx) {
    State& st = state();
    if (templ >= st.templates.size()) return {};
    Evaluator e(ctx);
    // One space between words, and none at the ends: white space at the
    // ends of a template is never part of the answer (a reduction's answer
    // stands where its <srai> stands, as written).
    std::string out;
    out.reserve(256);  // most answers fit: grown once, not at every element
    e.append_children(st.templates[templ], 0, out);
    return uni::collapse_spaces(out);
}

}  // namespace velwin::standard
