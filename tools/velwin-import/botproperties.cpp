#include "botproperties.h"

#include "textcodec.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace velwin::import {
namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isWhite(s[b])) ++b;
    while (e > b && isWhite(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string lowerLocal(std::string_view name) {
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool parseLines(const std::string& text, BotProperties& out) {
    std::istringstream in(text);
    std::size_t lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) eq = t.find(':'); // the name:value form of some sets
        if (eq == std::string::npos) {
            out.notes.push_back("line " + std::to_string(lineNo) + ": no \"=\", left out");
            continue;
        }
        std::string value = trimmed(std::string_view(t).substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        addProperty(out, trimmed(std::string_view(t).substr(0, eq)), value, "line " + std::to_string(lineNo));
    }
    return true;
}

bool parseXml(const std::string& text, BotProperties& out, std::string& error) {
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        error = std::string("not well-formed XML (") + parsed.description() + " at byte " +
                std::to_string(parsed.offset) + ")";
        return false;
    }
    // A walk along the tree's links: the file may nest as deep as it likes.
    std::size_t found = 0;
    pugi::xml_node root = doc, n = doc.first_child();
    while (n && n != root) {
        if (n.type() == pugi::node_element && lowerLocal(n.name()) == "property") {
            ++found;
            std::string where = "property " + std::to_string(found);
            pugi::xml_attribute value = n.attribute("value");
            if (!n.attribute("name"))
                out.notes.push_back(where + ": no name attribute, left out");
            else
                addProperty(out, n.attribute("name").value(), value ? value.value() : n.text().get(), where);
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        if (n != root) n = n.next_sibling();
    }
    if (!found) {
        error = "XML without any <property name=\"..\" value=\"..\"/> element";
        return false;
    }
    return true;
}

std::string jsonText(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

bool parseJson(const std::string& text, BotProperties& out, std::string& error) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    auto scalar = [](const nlohmann::ordered_json& v) {
        return v.is_string() || v.is_number() || v.is_boolean();
    };
    std::size_t index = 0;
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.items()) {
            std::string where = "\"" + key + "\"";
            if (scalar(value)) addProperty(out, key, jsonText(value), where);
            else out.notes.push_back(where + ": not a text value, left out");
        }
        return true;
    }
    if (doc.is_array()) {
        for (const auto& item : doc) {
            std::string where = "item " + std::to_string(++index);
            if (item.is_array() && item.size() == 2 && item[0].is_string() && scalar(item[1]))
                addProperty(out, item[0].get<std::string>(), jsonText(item[1]), where);
            else if (item.is_object() && item.contains("name") && item["name"].is_string() &&
                     item.contains("value") && scalar(item["value"]))
                addProperty(out, item["name"].get<std::string>(), jsonText(item["value"]), where);
            else
                out.notes.push_back(where + ": not a [\"name\", \"value\"] pair, left out");
        }
        return true;
    }
    error = "JSON that is neither an object nor a list of pairs";
    return false;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line(text.substr(pos, nl - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = nl + 1;
    }
    return lines;
}

// The engine's reading of a variables line: trimmed, split at the first "=".
bool splitVariable(const std::string& line, std::string& name, std::string& value) {
    std::string t = trimmed(line);
    std::size_t eq = t.find('=');
    if (t.empty() || eq == std::string::npos) return false;
    name = t.substr(0, eq);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    value = t.substr(eq + 1);
    return true;
}

} // namespace

void addProperty(BotProperties& out, std::string_view rawName, std::string_view utf8Value,
         const std::string& where) {
    std::string name = cleanPropertyName(rawName);
    if (name.empty()) {
        out.notes.push_back(where + ": no usable property name, left out");
        return;
    }
    if (name.size() > kMaxPropertyName) {
        out.notes.push_back(where + ": property name " + name + " is longer than " +
                            std::to_string(kMaxPropertyName) + " characters, left out");
        return;
    }
    std::string value(utf8Value);
    // One line in the variables file; no control characters.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::string collapsed;
    for (char c : trimmed(value)) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    if (!collapsed.empty() && collapsed[0] == '*') {
        // A leading "*" would mark the engine's variable instead of showing.
        std::size_t keep = collapsed.find_first_not_of('*');
        collapsed = keep == std::string::npos ? std::string() : collapsed.substr(keep);
        out.notes.push_back(where + ": leading \"*\" of " + name + " removed");
    }
    // Characters, not bytes: a UTF-8 sequence is never cut.
    std::size_t cut = 0, chars = 0;
    while (cut < collapsed.size() && chars < kMaxPropertyValue) {
        ++cut;
        while (cut < collapsed.size() && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) ++cut;
        ++chars;
    }
    if (cut < collapsed.size()) {
        collapsed.resize(cut);
        out.notes.push_back(where + ": value of " + name + " cut to " +
                            std::to_string(kMaxPropertyValue) + " characters");
    }
    out.set(name, trimmed(collapsed));
}

void BotProperties::set(const std::string& name, const std::string& value) {
    for (auto& [n, v] : values)
        if (n == name) {
            v = value;
            return;
        }
    values.emplace_back(name, value);
}

const std::string* BotProperties::find(const std::string& name) const {
    for (const auto& [n, v] : values)
        if (n == name) return &v;
    return nullptr;
}

std::string cleanPropertyName(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && (std::isalnum(u) || c == '_' || c == '-' || c == '.'))
            name += static_cast<char>(std::tolower(u));
    }
    return name;
}

bool parseBotProperties(std::string_view bytes, BotProperties& out, std::string& error) {
    std::string text = decodeLenient(bytes).utf8;
    std::size_t first = 0;
    while (first < text.size() && isWhite(text[first])) ++first;
    if (first < text.size() && text[first] == '<') {
        out.format = "XML";
        return parseXml(text, out, error);
    }
    if (first < text.size() && (text[first] == '{' || text[first] == '[')) {
        out.format = "JSON";
        return parseJson(text, out, error);
    }
    out.format = "name=value";
    return parseLines(text, out);
}

bool readBotProperties(const std::filesystem::path& path, BotProperties& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    return parseBotProperties(ss.str(), out, error);
}

std::vector<std::string> mergeVariables(std::string& fileText,
                                        const std::vector<std::pair<std::string, std::string>>& vars,
                                        bool overwrite) {
    std::vector<std::string> lines = splitLines(fileText);
    if (lines.empty()) lines.emplace_back(); // the previous reply
    std::vector<std::string> written;
    for (const auto& [var, value] : vars) {
        bool present = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::string name, old;
            if (!splitVariable(lines[i], name, old) || name != var) continue;
            present = true;
            // The engine lets the last line of a name win; every line gets the value.
            if (overwrite) lines[i] = var + "=" + (old.starts_with("*") ? "*" : "") + value;
        }
        if (!present) lines.push_back(var + "=" + value);
        if (!present || overwrite) written.push_back(var);
    }
    fileText.clear();
    for (const auto& l : lines) fileText += l + "\n";
    return written;
}

std::map<std::string, std::string> readVariables(std::string_view fileText) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> lines = splitLines(fileText);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string name, value;
        if (!splitVariable(lines[i], name, value)) continue;
        vars[name] = value.starts_with("*") ? value.substr(1) : value;
    }
    return vars;
}

} // namespace velwin::import
