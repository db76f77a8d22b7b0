// Templates held as a compact tree, built once when a category is loaded:
// every element's kind is known before any reply, and a reply walks the
// nodes without parsing XML again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace velwin::standard {

// The file's layout (a line break and the indentation around it) at the
// end of a template text: dropped at the edges of an element's content, a
// space anywhere else. Never left in an answer.
inline constexpr char kSoftSpace = '\x1f';

class GraphStore;  // graph_store.cpp

enum class Tag : std::uint8_t {
    Text, Unknown, Param, TooDeep,
    Template, Star, Thatstar, Topicstar, That, Input, Request, Response, Get, Set, Bot, Condition, Li, Random,
    Srai, Sr, Sraix, Person, Person2, Gender, Uppercase, Lowercase, Formal, Sentence, Think, Gossip, Date,
    Interval, Id, Size, Vocabulary, Version, Program, Learn, Learnf, Eval, System, Javascript, Map, Loop, First,
    Rest, Explode, Normalize, Denormalize, Oob, Br, Category, Pattern, TopicElement,
    // Beyond AIML 2.0: an HTML link and image, and the rich media of AIML 2.1.
    A, Img, Button, Reply, Link, Image, Video, Card, Carousel, Delay, Split, List, Olist, Item
};
inline constexpr std::uint8_t kLastTag = static_cast<std::uint8_t>(Tag::Item);
// Elements nested deeper than this in one template answer nothing: the
// reply is cut there.
inline constexpr int kTemplateDepthLimit = 200;

// Sixteen bytes a node: templates are most of what the mode holds.
struct TNode {
    Tag tag = Tag::Text;
    std::uint8_t attr_count = 0;
    std::uint16_t length = 0;        // a text's length when below 65,536 (else 0: as the pool says)
    std::uint32_t first_child = 0;  // 0: none (node 0 is never a child)
    std::uint32_t next = 0;         // the next sibling, 0: none
    // Text: its string in the pool. An element: its first attribute; an
    // element of no known kind has its name there first, as an attribute.
    std::uint32_t data = 0;
};

struct TAttr {
    std::uint32_t name, value;  // strings in the pool
};

class TemplateTree {
public:
    TemplateTree();
    // Adds a <template> (or any element) and what it holds; returns its node.
    std::uint32_t add(const pugi::xml_node& element);

    // A copy: a category learned while a template runs may move the nodes.
    TNode node(std::uint32_t i) const { return nodes_[i]; }
    // A text node's text (its length kept in the node when it fits).
    std::string_view text(const TNode& n) const {
        if (n.length) return {pool_.data() + n.data + (n.length < 0x80 ? 1 : n.length < 0x4000 ? 2 : 3), n.length};
        return str(n.data);
    }
    // An element's name: as written for one of no known kind, else its kind's.
    std::string_view element_name(const TNode& n) const;
    std::uint32_t attr_count(const TNode& n) const { return n.attr_count; }
    const TAttr& attr_at(const TNode& n, std::uint32_t k) const {
        return attrs_[n.data + (n.tag == Tag::Unknown ? 1 : 0) + k];
    }
    // An attribute as written, or null when absent.
    const TAttr* attr(const TNode& n, std::string_view name) const;
    std::string_view value(const TAttr& a) const { return str(a.value); }
    std::string_view name(const TAttr& a) const { return str(a.name); }
    // The parameter given as a child element (<name>..</name>), 0 when none.
    std::uint32_t param(const TNode& n, std::string_view name) const;
    // The first child element of that local name (lower case), of any kind; 0 when none.
    std::uint32_t child(const TNode& n, std::string_view name) const;

    std::size_t memory_bytes() const {
        return nodes_.capacity() * sizeof(TNode) + attrs_.capacity() * sizeof(TAttr) + pool_.capacity();
    }
    void reserve(std::size_t nodes, std::size_t bytes) {
        nodes_.reserve(nodes);
        pool_.reserve(bytes);
    }
    void clear() { *this = TemplateTree(); }

private:
    friend class GraphStore;

    std::uint32_t build(const pugi::xml_node& n, int depth, bool in_template);
    // A string into the pool, its length first (one byte below 128).
    std::uint32_t store(std::string_view s);
    // The same, once for all equal names.
    std::uint32_t store_name(std::string_view s);
    std::string_view str(std::uint32_t at) const;

    std::vector<TNode> nodes_;
    std::vector<TAttr> attrs_;
    std::string pool_;
    std::unordered_map<std::string, std::uint32_t> names_;
};

// The element kind of a template element's local name (lower case).
Tag tag_of(std::string_view name);
// The lower-case name of a known kind.
std::string_view tag_name(Tag tag);

}  // namespace velwin::standard
