// Templates held as a compact tree, built once when a category is loaded:
// every element's kind is known before any reply, and a reply walks the
// nodes without parsing XML again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace velwin::standard {

enum class Tag : std::uint8_t {
    Text, Unknown, Param, TooDeep,
    Template, Star, Thatstar, Topicstar, That, Input, Request, Response, Get, Set, Bot, Condition, Li, Random,
    Srai, Sr, Sraix, Person, Person2, Gender, Uppercase, Lowercase, Formal, Sentence, Think, Gossip, Date,
    Interval, Id, Size, Vocabulary, Version, Program, Learn, Learnf, Eval, System, Javascript, Map, Loop, First,
    Rest, Explode, Normalize, Denormalize, Oob, Br, Category, Pattern, TopicElement
};

struct TNode {
    Tag tag = Tag::Text;
    std::uint16_t attr_count = 0;
    std::uint32_t first_child = 0;  // 0: none (node 0 is never a child)
    std::uint32_t next = 0;         // the next sibling, 0: none
    std::uint32_t text = 0, text_size = 0;  // text, or an element's name as written
    std::uint32_t attrs = 0;        // first attribute
};

struct TAttr {
    std::uint32_t name, name_size, value, value_size;
};

class TemplateTree {
public:
    TemplateTree();
    // Adds a <template> (or any element) and what it holds; returns its node.
    std::uint32_t add(const pugi::xml_node& element);

    const TNode& node(std::uint32_t i) const { return nodes_[i]; }
    std::string_view text(const TNode& n) const { return {pool_.data() + n.text, n.text_size}; }
    // An attribute as written, or null when absent.
    const TAttr* attr(const TNode& n, std::string_view name) const;
    const TAttr* attr_index(std::uint32_t i) const { return &attrs_[i]; }
    std::string_view value(const TAttr& a) const { return {pool_.data() + a.value, a.value_size}; }
    std::string_view name(const TAttr& a) const { return {pool_.data() + a.name, a.name_size}; }
    // The parameter given as a child element (<name>..</name>), 0 when none.
    std::uint32_t param(const TNode& n, std::string_view name) const;

    std::size_t memory_bytes() const {
        return nodes_.capacity() * sizeof(TNode) + attrs_.capacity() * sizeof(TAttr) + pool_.capacity();
    }
    void clear() { *this = TemplateTree(); }

private:
    std::uint32_t build(const pugi::xml_node& n, int depth, bool in_template);
    std::uint32_t store(std::string_view s);

    std::vector<TNode> nodes_;
    std::vector<TAttr> attrs_;
    std::string pool_;
};

// The element kind of a template element's local name (lower case).
Tag tag_of(std::string_view name);

}  // namespace velwin::standard
