#include "categoryconverter.h"

#include "botproperties.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velwin::import {
namespace {

// The engine picks among at most this many items of one <random>.
constexpr std::size_t kMaxRandomItems = 200;
// Stands for the bot's name inside a pattern while its text is normalised.
constexpr char kBotNameMark = '\x01';

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string localName(pugi::xml_node node) {
    std::string name = node.name();
    if (auto colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
    return lowerAscii(name);
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool isText(pugi::xml_node n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

bool inList(const std::string& name, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (name == s) return true;
    return false;
}

// Splits the items of a flat "<random><li>..</li>..</random>" body.
std::vector<std::string> randomItems(std::string_view body) {
    std::vector<std::string> items;
    std::size_t pos = 0;
    while ((pos = body.find("<li>", pos)) != std::string_view::npos) {
        pos += 4;
        std::size_t end = body.find("</li>", pos);
        if (end == std::string_view::npos) end = body.size();
        items.emplace_back(body.substr(pos, end - pos));
        pos = end;
    }
    return items;
}

// Expands the nested <random> elements of `item` into one text per
// combination of choices, the first element's choice varying slowest, and
// stops once `limit` texts are collected. The first text always takes every
// first choice. Inner elements were flattened already, so no choice holds a
// <random>; the walk is a counter over the elements, not a recursion, since
// one item may hold any number of them.
void expandItem(const std::string& item, std::vector<std::string>& out, std::size_t limit) {
    if (out.size() >= limit) return;
    std::vector<std::string> texts;                 // text around the elements
    std::vector<std::vector<std::string>> choices;  // the choices of each element
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = item.find("<random>", pos);
        std::size_t close = open == std::string::npos ? open : item.find("</random>", open);
        if (close == std::string::npos) {
            texts.push_back(item.substr(pos));
            break;
        }
        texts.push_back(item.substr(pos, open - pos));
        choices.push_back(randomItems(std::string_view(item).substr(open + 8, close - open - 8)));
        if (choices.back().empty()) choices.back().emplace_back();
        pos = close + 9;
    }
    std::vector<std::size_t> pick(choices.size(), 0);
    while (out.size() < limit) {
        std::string text = texts[0];
        for (std::size_t i = 0; i < choices.size(); ++i) text += choices[i][pick[i]] + texts[i + 1];
        out.push_back(std::move(text));
        std::size_t i = choices.size();
        while (i > 0 && ++pick[i - 1] == choices[i - 1].size()) pick[--i] = 0;
        if (i == 0) return; // every combination taken
    }
}

// How deep elements nest below `root`, counted up to `stop`; a walk along
// the tree's links, so any depth costs no stack.
std::size_t nestingDepth(pugi::xml_node root, std::size_t stop) {
    std::size_t depth = 0, deepest = 0;
    pugi::xml_node n = root.first_child();
    if (n) depth = 1;
    while (n && n != root) {
        if (n.type() == pugi::node_element) deepest = std::max(deepest, depth);
        if (deepest > stop) return deepest;
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n != root) n = n.next_sibling();
    }
    return deepest;
}

} // namespace

std::string collapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (isWhite(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string normalizePatternText(std::string_view text, std::size_t& removed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(std::toupper(c));
        else if (c == '*' || c == '_' || c == '-' || c == kBotNameMark) out += static_cast<char>(c);
        else if (isWhite(static_cast<char>(c))) out += ' ';
        else if ((c & 0xC0) != 0x80) ++removed; // one count per character, not per byte
    }
    return collapseSpaces(out);
}

std::string CategoryConverter::topicName(std::string_view name) {
    std::size_t removed = 0;
    return normalizePatternText(name, removed);
}

bool CategoryConverter::convert(pugi::xml_node category, ConvertedCategory& out,
                                std::string& reason) {
    mappings_.clear();
    approximated_.clear();
    unmapped_.clear();
    botVariables_.clear();
    variablesRead_.clear();
    variablesSet_.clear();
    out = {};
    if (nestingDepth(category, kMaxNesting) > kMaxNesting) {
        reason = "elements nested deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
    pugi::xml_node pattern, that, templ;
    for (auto child : category.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string name = localName(child);
        if (name == "pattern" && !pattern) pattern = child;
        else if (name == "that" && !that) that = child;
        else if (name == "template" && !templ) templ = child;
    }
    if (!pattern) {
        reason = "no <pattern>";
        return false;
    }
    if (!templ) {
        reason = "no <template>";
        return false;
    }
    if (!convertPattern(pattern, out.pattern, reason)) return false;
    if (out.pattern.empty()) {
        reason = "empty pattern";
        return false;
    }
    if (that) {
        if (!convertPattern(that, out.that, reason)) {
            reason = "<that> " + reason.substr(reason.find(' ') + 1);
            return false;
        }
        if (out.that == "*") {
            // A that of "*" matches like no that at all; the engine would
            // otherwise let it win over every plain category.
            out.that.clear();
            count("<that>*</that> dropped (same as no <that>)");
        }
    }
    out.templ = collapseSpaces(emitChildren(templ, {}));
    return true;
}

bool CategoryConverter::convertPattern(pugi::xml_node node, std::string& out, std::string& reason) {
    std::string raw;
    for (auto child : node.children()) {
        if (isText(child)) {
            raw += child.value();
        } else if (child.type() == pugi::node_element) {
            std::string name = localName(child);
            std::string attr = child.attribute("name").value();
            if (name == "bot" && trimmed(lowerAscii(attr)) == "name") {
                raw += kBotNameMark;
                ++botVariables_["botname"];
                count("<bot name=\"name\"/> in a pattern -> <name/>");
            } else {
                reason = "pattern holds <" + name + (attr.empty() ? "" : " name=\"" + attr + "\"") +
                         ">, which the engine cannot match";
                return false;
            }
        }
    }
    std::size_t removed = 0;
    out = normalizePatternText(raw, removed);
    if (removed) mappings_["pattern characters the engine never sees removed"] += removed;
    const auto wildcards = std::count_if(out.begin(), out.end(), [](char c) { return c == '*' || c == '_'; });
    if (wildcards > 1) {
        // The engine matches one wildcard; such a pattern would never match.
        reason = "pattern has more than one wildcard (the engine matches one)";
        return false;
    }
    for (std::size_t p; (p = out.find(kBotNameMark)) != std::string::npos;) out.replace(p, 1, "<name/>");
    return true;
}

std::string CategoryConverter::emitChildren(pugi::xml_node node, Context ctx) {
    std::string out;
    for (auto child : node.children()) out += emit(child, ctx);
    return out;
}

std::string CategoryConverter::emitText(std::string_view text, Context ctx) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (isWhite(c)) {
            space = true;
            continue;
        }
        if (ctx.inSrai) {
            // The engine answers <srai> text as it stands, and its patterns
            // hold only these characters.
            unsigned char u = static_cast<unsigned char>(c);
            if (!(u < 0x80 && (std::isalnum(u) || c == '-'))) {
                if ((u & 0xC0) != 0x80) count("<srai> characters the engine never sees removed");
                continue;
            }
        }
        if (space) out += ' ';
        space = false;
        if (c == '<') out += "&lt;"; // a bare '<' could be read as one of the engine's tags
        else out += c;
    }
    if (space) out += ' ';
    return out;
}

std::string CategoryConverter::variableName(pugi::xml_node node) {
    std::string raw = node.attribute("name").value(), name;
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && (std::isalnum(u) || c == '_' || c == '-' || c == '.'))
            name += static_cast<char>(std::tolower(u));
    }
    if (name != lowerAscii(raw) && !name.empty()) count("variable names cleaned to letters, digits and _-.");
    return name;
}

std::string CategoryConverter::emit(pugi::xml_node node, Context ctx) {
    if (isText(node)) return emitText(node.value(), ctx);
    if (node.type() != pugi::node_element) return {}; // comments, processing instructions

    const std::string name = localName(node);
    const bool empty = !node.first_child();

    if (name == "star") {
        std::string index = trimmed(node.attribute("index").value());
        if (index.empty() || index == "1") {
            if (!index.empty()) count("<star index=\"1\"/> -> <star/>");
            return "<star/>";
        }
        lose("<star index=\"N\"/> above 1 (the engine captures one wildcard)");
        return {};
    }
    if (name == "that") {
        std::string index = trimmed(node.attribute("index").value());
        index.erase(std::remove(index.begin(), index.end(), ' '), index.end());
        if (index.empty() || index == "1" || index == "1,1") {
            if (!index.empty()) count("<that index=\"1\"/> -> <that/>");
            return "<that/>";
        }
        lose("<that index=\"N\"/> other than the last reply (the engine keeps one)");
        return {};
    }
    if (name == "sr") return "<sr/>";
    if (name == "srai") {
        Context inner = ctx;
        inner.inSrai = true;
        std::string body = collapseSpaces(emitChildren(node, inner));
        if (body.empty()) {
            count("empty <srai> dropped");
            return {};
        }
        return "<srai>" + body + "</srai>";
    }
    if (name == "think") {
        if (ctx.inThink) return emitChildren(node, ctx); // the engine cannot nest <think>
        Context inner = ctx;
        inner.inThink = true;
        return "<think>" + emitChildren(node, inner) + "</think>";
    }
    if (name == "gossip") return "<gossip>" + emitChildren(node, ctx) + "</gossip>";
    if (name == "person" || name == "person2") {
        // AIML's <person2> exchanges first and second person, which is what
        // the dialect's <person> table does ("with you" -> "with me"); the
        // dialect has no table for AIML's <person> (first and third).
        if (name == "person2") count("<person2> -> <person> (first and second person exchanged)");
        else approximate("<person> -> <person>: first and second person exchanged (AIML: first and third)");
        if (empty) return "<person/>";
        return "<person>" + emitChildren(node, ctx) + "</person>";
    }
    if (name == "random") {
        std::vector<std::string> items;
        for (auto li : node.children())
            if (li.type() == pugi::node_element && localName(li) == "li")
                items.push_back(collapseSpaces(emitChildren(li, ctx)));
        return buildRandom(items);
    }
    if (name == "condition") return emitCondition(node, ctx);
    if (name == "get") {
        std::string var = variableName(node);
        if (var.empty()) {
            lose("<get> without a name");
            return {};
        }
        count("<get name=\"x\"/> -> <getvar name=\"x\"/>");
        ++variablesRead_[var];
        return "<getvar name=\"" + var + "\"/>";
    }
    if (name == "set") {
        std::string var = variableName(node);
        if (var.empty()) {
            count("<set> without a name unwrapped");
            return emitChildren(node, ctx);
        }
        count("<set name=\"x\"> -> <setvar name=\"x\">");
        ++variablesSet_[var];
        Context inner = ctx;
        inner.inThink = true;
        std::string setvar = "<setvar name=\"" + var + "\">" +
                             collapseSpaces(emitChildren(node, inner)) + "</setvar>";
        if (ctx.inThink) return setvar; // its output is dropped anyway
        // <set> shows the value it stores, while the engine's <setvar> shows
        // the variable's name; store quietly, then show the value. (The
        // engine cannot nest <think>, hence only outside one.)
        count("<set> outside <think> -> <think><setvar/></think><getvar/> to show the value");
        return "<think>" + setvar + "</think><getvar name=\"" + var + "\"/>";
    }
    if (name == "bot") {
        std::string var = variableName(node);
        if (var.empty()) {
            lose("<bot> without a name");
            return {};
        }
        if (var.size() > kMaxPropertyName) {
            lose("<bot name=\"x\"/> with a name of more than 36 characters (the engine reads 39 with \"bot\")");
            return {};
        }
        count("<bot name=\"x\"/> -> <getvar name=\"botx\"/>");
        ++botVariables_["bot" + var];
        return "<getvar name=\"bot" + var + "\"/>";
    }
    if (name == "version") {
        count("<version/> -> <getvar name=\"version\"/>");
        ++botVariables_["version"];
        return "<getvar name=\"version\"/>";
    }
    if (name == "size") {
        // The engine's own <getsize/> reads "botsize"; the import writes the count there.
        count("<size/> -> <getvar name=\"botsize\"/>");
        ++botVariables_["botsize"];
        return "<getvar name=\"botsize\"/>";
    }
    if (name == "id") {
        // The robot gives the engine each chatter's user name as "name".
        count("<id/> -> the chatter's name, <getvar name=\"name\"/>");
        return "<getvar name=\"name\"/>";
    }
    if (name == "date") return emitDate(node);
    if (name == "input") {
        std::string index = trimmed(node.attribute("index").value());
        index.erase(std::remove(index.begin(), index.end(), ' '), index.end());
        if (index.empty() || index == "1" || index == "1,1") {
            count("<input/> -> <input/>");
            return "<input/>";
        }
        lose("<input index=\"N\"/> other than the sentence being answered");
        return {};
    }
    if (name == "system") {
        // A downloaded set must never run commands on the operator's machine.
        lose("<system> (never run: a downloaded set runs no commands)");
        return {};
    }
    if (inList(name, {"thatstar", "topicstar", "learn", "javascript"})) {
        lose("<" + name + "> (the engine has no such element)");
        return {};
    }
    if (inList(name, {"uppercase", "lowercase", "formal", "sentence"})) {
        approximate("<" + name + "> unwrapped (text kept, case as written)");
        return emitChildren(node, ctx);
    }
    if (name == "gender") {
        approximate("<gender> unwrapped (no gender swap in the engine)");
        return empty ? "<star/>" : emitChildren(node, ctx);
    }
    if (name == "br") {
        count("<br/> -> <br>");
        return "<br>";
    }
    approximate("unknown <" + name + "> unwrapped (text kept)");
    return emitChildren(node, ctx);
}

std::string CategoryConverter::emitDate(pugi::xml_node node) {
    // The engine knows the C library's field letters; a Java pattern
    // (jformat) or a format without any field shows the full date.
    std::string format = node.attribute("format").value();
    if (format.empty()) {
        if (node.attribute("jformat")) approximate("<date jformat=\"..\"/> -> the full date");
        else count("<date/> -> <date/>");
        return "<date/>";
    }
    std::string safe;
    for (char c : format)
        if (c != '"' && c != '<' && c != '>' && c != '&' && !isWhite(c)) safe += c;
        else if (isWhite(c)) safe += ' ';
    safe = collapseSpaces(safe);
    if (safe.find('%') == std::string::npos) {
        approximate("<date format=\"..\"/> without %-fields -> the full date");
        return "<date/>";
    }
    for (std::size_t i = 0; i + 1 < safe.size(); ++i)
        if (safe[i] == '%' && std::strchr("aAbBdeHImMpSyYZ%", safe[++i]) == nullptr)
            approximate(std::string("<date> field %") + safe[i] + " left out (the engine does not know it)");
    count("<date format=\"%..\"/> -> <date format=\"%..\"/>");
    return "<date format=\"" + safe + "\"/>";
}

std::string CategoryConverter::emitCondition(pugi::xml_node node, Context ctx) {
    struct Branch {
        pugi::xml_node node;
        bool isDefault;
    };
    std::vector<Branch> branches;
    if (node.attribute("value")) {
        branches.push_back({node, false}); // one-branch form: name and value on the element
    } else {
        for (auto li : node.children())
            if (li.type() == pugi::node_element && localName(li) == "li")
                branches.push_back({li, !li.attribute("value")});
    }
    switch (mode_) {
    case ConditionMode::First:
        approximate("<condition> -> its first branch");
        return branches.empty() ? std::string() : collapseSpaces(emitChildren(branches[0].node, ctx));
    case ConditionMode::Default:
        approximate("<condition> -> its default branch");
        for (const auto& b : branches)
            if (b.isDefault) return collapseSpaces(emitChildren(b.node, ctx));
        return {};
    case ConditionMode::Keep:
        break;
    }
    approximate("<condition> -> every branch as a <random> choice");
    std::vector<std::string> items;
    for (const auto& b : branches) items.push_back(collapseSpaces(emitChildren(b.node, ctx)));
    if (items.size() == 1) return items[0];
    return buildRandom(items);
}

std::string CategoryConverter::buildRandom(const std::vector<std::string>& items) {
    // The engine cannot nest <random>: inner choices multiply into the outer list.
    std::vector<std::string> flat;
    bool nested = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].find("<random>") != std::string::npos) nested = true;
        std::size_t reserveForRest = items.size() - i - 1;
        std::size_t limit = std::max<std::size_t>(
            flat.size() + 1, kMaxRandomItems > flat.size() + reserveForRest
                                 ? kMaxRandomItems - reserveForRest
                                 : 0);
        expandItem(items[i], flat, limit);
    }
    if (nested) count("nested <random> flattened");
    if (flat.size() > kMaxRandomItems) {
        approximated_["<random> items beyond the engine's 200 dropped"] += flat.size() - kMaxRandomItems;
        flat.resize(kMaxRandomItems);
    }
    if (flat.empty()) return {};
    std::string out = "<random>";
    for (const auto& item : flat) out += "<li>" + item + "</li>";
    out += "</random>";
    return out;
}

} // namespace velwin::import
