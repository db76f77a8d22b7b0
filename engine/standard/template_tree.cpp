#include "template_tree.h"

#include "unicode.h"

#include <algorithm>
#include <unordered_map>

namespace velwin::standard {

namespace {

std::string local_lower(std::string_view name) {
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Children that give an element's attribute as an element (AIML 2.0).
bool is_param_name(std::string_view name) {
    static const char* const names[] = {"name", "var", "value", "index", "format", "jformat", "style", "from",
                                        "to", "default", "locale", "timezone", "service", "botid", "host", "hint",
                                        "limit"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* p) { return name == p; });
}

}  // namespace

namespace {

const std::pair<const char*, Tag> kTags[] = {
    {"template", Tag::Template}, {"star", Tag::Star}, {"thatstar", Tag::Thatstar}, {"topicstar", Tag::Topicstar},
    {"that", Tag::That}, {"input", Tag::Input}, {"request", Tag::Request}, {"response", Tag::Response},
    {"get", Tag::Get}, {"set", Tag::Set}, {"bot", Tag::Bot}, {"condition", Tag::Condition}, {"li", Tag::Li},
    {"random", Tag::Random}, {"srai", Tag::Srai}, {"sr", Tag::Sr}, {"sraix", Tag::Sraix},
    {"person", Tag::Person}, {"person2", Tag::Person2}, {"gender", Tag::Gender}, {"uppercase", Tag::Uppercase},
    {"lowercase", Tag::Lowercase}, {"formal", Tag::Formal}, {"sentence", Tag::Sentence}, {"think", Tag::Think},
    {"gossip", Tag::Gossip}, {"date", Tag::Date}, {"interval", Tag::Interval}, {"id", Tag::Id},
    {"size", Tag::Size}, {"vocabulary", Tag::Vocabulary}, {"version", Tag::Version}, {"program", Tag::Program},
    {"learn", Tag::Learn}, {"learnf", Tag::Learnf}, {"eval", Tag::Eval}, {"system", Tag::System},
    {"javascript", Tag::Javascript}, {"map", Tag::Map}, {"loop", Tag::Loop}, {"first", Tag::First},
    {"rest", Tag::Rest}, {"explode", Tag::Explode}, {"normalize", Tag::Normalize},
    {"denormalize", Tag::Denormalize}, {"oob", Tag::Oob}, {"br", Tag::Br}, {"category", Tag::Category},
    {"pattern", Tag::Pattern}, {"topic", Tag::TopicElement}, {"a", Tag::A}, {"img", Tag::Img},
    {"button", Tag::Button}, {"reply", Tag::Reply}, {"link", Tag::Link}, {"image", Tag::Image},
    {"video", Tag::Video}, {"card", Tag::Card}, {"carousel", Tag::Carousel}, {"delay", Tag::Delay},
    {"split", Tag::Split}, {"list", Tag::List}, {"olist", Tag::Olist}, {"item", Tag::Item}};

}  // namespace

Tag tag_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Tag> tags(std::begin(kTags), std::end(kTags));
    auto it = tags.find(name);
    return it == tags.end() ? Tag::Unknown : it->second;
}

std::string_view tag_name(Tag tag) {
    for (const auto& [name, t] : kTags)
        if (t == tag) return name;
    return {};
}

TemplateTree::TemplateTree() { nodes_.emplace_back(); }

std::uint32_t TemplateTree::store(std::string_view s) {
    const auto at = static_cast<std::uint32_t>(pool_.size());
    std::size_t n = s.size();
    do {
        pool_.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
        n >>= 7;
    } while (n);
    pool_.append(s);
    return at;
}

std::uint32_t TemplateTree::store_name(std::string_view s) {
    auto it = names_.find(std::string(s));
    if (it != names_.end()) return it->second;
    const std::uint32_t at = store(s);
    names_.emplace(std::string(s), at);
    return at;
}

std::string_view TemplateTree::str(std::uint32_t at) const {
    std::size_t n = 0;
    int shift = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(pool_[at++]);
        n |= static_cast<std::size_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
        shift += 7;
    }
    return {pool_.data() + at, n};
}

std::string_view TemplateTree::element_name(const TNode& n) const {
    if (n.tag == Tag::Unknown || n.tag == Tag::Param || n.tag == Tag::TooDeep) return str(attrs_[n.data].name);
    return tag_name(n.tag);
}

std::uint32_t TemplateTree::add(const pugi::xml_node& element) { return build(element, 0, false); }

std::uint32_t TemplateTree::build(const pugi::xml_node& n, int depth, bool in_template) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    TNode made;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        // The file's white space: runs become one space. A run at either end
        // that holds a line break is the file's layout: a soft space, which
        // the evaluator drops at the edges of an element's content.
        const std::string_view v = n.value();
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        std::size_t b = 0, e = v.size();
        while (b < e && blank(v[b])) ++b;
        while (e > b && blank(v[e - 1])) --e;
        auto edge = [](std::string_view run) {
            return run.find_first_of("\n\r") != std::string_view::npos ? kSoftSpace : ' ';
        };
        std::string out;
        if (b > 0) out += edge(v.substr(0, b));
        if (b < e) {
            out += uni::collapse_spaces(v.substr(b, e - b));
            if (e < v.size()) out += edge(v.substr(e));
        }
        made.tag = Tag::Text;
        made.data = out.size() == 1 ? store_name(out) : store(out);
        made.length = out.size() < 0x10000 ? static_cast<std::uint16_t>(out.size()) : 0;
        nodes_[at] = made;
        return at;
    }
    const std::string local = local_lower(n.name());
    made.tag = depth > kTemplateDepthLimit ? Tag::TooDeep : tag_of(local);
    if (in_template && made.tag == Tag::Unknown && depth > 0 && is_param_name(local)) made.tag = Tag::Param;
    if (made.tag == Tag::Template) in_template = true;
    made.data = static_cast<std::uint32_t>(attrs_.size());
    // An element of no known kind keeps its name as written.
    if (made.tag == Tag::Unknown || made.tag == Tag::Param || made.tag == Tag::TooDeep)
        attrs_.push_back(TAttr{store_name(n.name()), store_name("")});
    if (made.tag == Tag::TooDeep) {
        nodes_[at] = made;
        return at;
    }
    for (pugi::xml_attribute a = n.first_attribute(); a && made.attr_count < 255; a = a.next_attribute()) {
        const std::string_view value = a.value();
        attrs_.push_back(TAttr{store_name(a.name()), value.size() <= 16 ? store_name(value) : store(value)});
        ++made.attr_count;
    }
    std::uint32_t last = 0;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element && c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) continue;
        const std::uint32_t ci = build(c, depth + 1, in_template);
        if (last) nodes_[last].next = ci;
        else made.first_child = ci;
        last = ci;
    }
    nodes_[at] = made;
    return at;
}

const TAttr* TemplateTree::attr(const TNode& n, std::string_view name) const {
    for (std::uint32_t i = 0; i < n.attr_count; ++i) {
        const TAttr& a = attr_at(n, i);
        if (this->name(a) == name) return &a;
    }
    return nullptr;
}

std::uint32_t TemplateTree::param(const TNode& n, std::string_view name) const {
    for (std::uint32_t c = n.first_child; c; c = nodes_[c].next) {
        const TNode& k = nodes_[c];
        if (k.tag == Tag::Param && local_lower(element_name(k)) == name) return c;
    }
    return 0;
}

std::uint32_t TemplateTree::child(const TNode& n, std::string_view name) const {
    for (std::uint32_t c = n.first_child; c; c = nodes_[c].next) {
        const TNode& k = nodes_[c];
        if (k.tag != Tag::Text && local_lower(element_name(k)) == name) return c;
    }
    return 0;
}

}  // namespace velwin::standard
