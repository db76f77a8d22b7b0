#include "template_tree.h"

#include "unicode.h"

#include <algorithm>
#include <unordered_map>

namespace velwin::standard {

namespace {

// Elements nested deeper than this in one template answer nothing: the
// reply is cut there.
constexpr int kDepthLimit = 200;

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

Tag tag_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Tag> tags = {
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
        {"pattern", Tag::Pattern}, {"topic", Tag::TopicElement}};
    auto it = tags.find(name);
    return it == tags.end() ? Tag::Unknown : it->second;
}

TemplateTree::TemplateTree() { nodes_.emplace_back(); }

std::uint32_t TemplateTree::store(std::string_view s) {
    const auto at = static_cast<std::uint32_t>(pool_.size());
    pool_.append(s);
    return at;
}

std::uint32_t TemplateTree::add(const pugi::xml_node& element) { return build(element, 0, false); }

std::uint32_t TemplateTree::build(const pugi::xml_node& n, int depth, bool in_template) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    TNode made;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        // The file's white space: runs become one space, an end kept as a space.
        std::string_view v = n.value();
        std::string out;
        if (!v.empty() && uni::is_space(static_cast<unsigned char>(v.front()))) out += ' ';
        out += uni::collapse_spaces(v);
        if (v.size() > 1 && uni::is_space(static_cast<unsigned char>(v.back())) && out != " ") out += ' ';
        made.tag = Tag::Text;
        made.text = store(out);
        made.text_size = static_cast<std::uint32_t>(out.size());
        nodes_[at] = made;
        return at;
    }
    made.text = store(n.name());
    made.text_size = static_cast<std::uint32_t>(std::string_view(n.name()).size());
    if (depth > kDepthLimit) {
        made.tag = Tag::TooDeep;
        nodes_[at] = made;
        return at;
    }
    const std::string local = local_lower(n.name());
    made.tag = tag_of(local);
    if (in_template && made.tag == Tag::Unknown && depth > 0 && is_param_name(local)) made.tag = Tag::Param;
    if (made.tag == Tag::Template) in_template = true;
    made.attrs = static_cast<std::uint32_t>(attrs_.size());
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        TAttr t{};
        t.name = store(a.name());
        t.name_size = static_cast<std::uint32_t>(std::string_view(a.name()).size());
        t.value = store(a.value());
        t.value_size = static_cast<std::uint32_t>(std::string_view(a.value()).size());
        attrs_.push_back(t);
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
        const TAttr& a = attrs_[n.attrs + i];
        if (this->name(a) == name) return &a;
    }
    return nullptr;
}

std::uint32_t TemplateTree::param(const TNode& n, std::string_view name) const {
    for (std::uint32_t c = n.first_child; c; c = nodes_[c].next) {
        const TNode& k = nodes_[c];
        if (k.tag == Tag::Param && local_lower(text(k)) == name) return c;
    }
    return 0;
}

}  // namespace velwin::standard
