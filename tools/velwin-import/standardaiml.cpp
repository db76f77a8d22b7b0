#include "standardaiml.h"

#include "aimlreader.h"
#include "botproperties.h"
#include "textcodec.h"
#include "unicode.h"

#include <pugixml.hpp>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace velwin::import {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string localName(pugi::xml_node node) {
    std::string name = node.name();
    if (auto colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
    return lower(name);
}

// The XML declaration at the start of `text`: where it ends (0 when there is
// none) and the encoding it names.
std::size_t declarationEnd(std::string_view text, std::string* encoding) {
    if (text.substr(0, 5) != "<?xml") return 0;
    std::size_t end = text.find("?>");
    if (end == std::string_view::npos || end > 512) return 0;
    std::string_view decl = text.substr(0, end);
    if (encoding) {
        encoding->clear();
        std::size_t p = decl.find("encoding");
        if (p != std::string_view::npos) {
            std::size_t q = decl.find_first_of("\"'", p);
            if (q != std::string_view::npos) {
                std::size_t e = decl.find(decl[q], q + 1);
                if (e != std::string_view::npos) *encoding = lower(decl.substr(q + 1, e - q - 1));
            }
        }
    }
    return end + 2;
}

// The text with its declaration saying UTF-8 (the line count kept).
std::string declaredUtf8(std::string text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
    std::size_t end = declarationEnd(text, nullptr);
    if (end == 0) return text;
    std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    decl.append(static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n')), '\n');
    return decl + text.substr(end);
}

// Bytes in an encoding the C library knows (GB2312, Big5, Shift_JIS,
// Windows-1251...) as UTF-8; false when it does not know it or the bytes
// are not in it.
bool fromEncoding(std::string_view bytes, const std::string& encoding, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size(), done = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* o = out.data() + done;
        std::size_t oLeft = out.size() - done;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        done = out.size() - oLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;
        break;
    }
    iconv_close(cd);
    out.resize(done);
    return ok;
}

bool isSingleByte(const std::string& e) {
    return e == "iso-8859-1" || e == "iso8859-1" || e == "latin1" || e == "latin-1" || e == "l1" ||
           e == "iso_8859-1" || e == "windows-1252" || e == "cp1252" || e == "x-cp1252";
}

bool isUtf8Name(const std::string& e) {
    return e.empty() || e == "utf-8" || e == "utf8" || e == "us-ascii" || e == "ascii";
}

// Every element AIML 1.0.1 and 2.0 define (with 2.0's attributes given as
// elements), and the line break the robot makes of <br/>.
bool isAimlElement(const std::string& name) {
    static const std::set<std::string> known = {
        "category", "pattern", "that", "topic", "template", "star", "thatstar", "topicstar", "input", "request",
        "response", "get", "set", "bot", "condition", "li", "random", "srai", "sr", "sraix", "person", "person2",
        "gender", "uppercase", "lowercase", "formal", "sentence", "think", "gossip", "date", "interval", "id",
        "size", "vocabulary", "version", "program", "learn", "learnf", "eval", "system", "javascript", "map",
        "loop", "first", "rest", "explode", "normalize", "denormalize", "oob", "br", "name", "var", "value",
        "index", "format", "jformat", "style", "from", "to", "default", "locale", "timezone", "service", "botid",
        "host", "hint", "limit"};
    return known.count(name) != 0;
}

// The AIML element a name is one slip away from (one letter added, left
// out, changed, or two swapped), for names of four letters or more; empty
// when none is.
std::string misspeltOf(const std::string& name) {
    static const char* const elements[] = {
        "category", "pattern", "that", "topic", "template", "star", "thatstar", "topicstar", "input", "request",
        "response", "get", "set", "bot", "condition", "random", "srai", "sraix", "person", "person2",
        "gender", "uppercase", "lowercase", "formal", "sentence", "think", "gossip", "date", "interval",
        "size", "vocabulary", "version", "program", "learn", "learnf", "eval", "system", "javascript", "map",
        "loop", "first", "rest", "explode", "normalize", "denormalize"};
    if (name.size() < 4) return {};
    auto oneSlip = [](std::string_view a, std::string_view b) {
        if (a.size() > b.size()) std::swap(a, b);
        if (b.size() - a.size() > 1) return false;
        std::size_t i = 0;
        while (i < a.size() && a[i] == b[i]) ++i;
        if (a.size() == b.size()) {
            if (i == a.size()) return false;
            if (a.substr(i + 1) == b.substr(i + 1)) return true;  // one changed
            return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
        }
        return a.substr(i) == b.substr(i + 1);  // one added
    };
    for (const char* e : elements)
        if (oneSlip(name, e)) return e;
    return {};
}

// The words of a pattern, that or topic as the engine's graph holds them
// (its own word rule: engine/standard/unicode.h), with sets and bot
// properties by name; "*" when there are none.
std::string partKey(const pugi::xml_node& part, std::string_view orText = {}) {
    std::string key;
    auto words = [&](std::string_view text) {
        for (const auto& w : uni::split_words(text, true)) key += (w.priority ? "$" : "") + w.folded + ' ';
    };
    if (part) {
        for (pugi::xml_node n = part.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) words(n.value());
            else if (n.type() == pugi::node_element && localName(n) == "set")
                key += "<set>" + lower(uni::collapse_spaces(n.attribute("name") ? n.attribute("name").value() : n.text().get())) + ' ';
            else if (n.type() == pugi::node_element && localName(n) == "bot")
                key += "<bot name=\"" + lower(n.attribute("name").value()) + "\"/> ";
        }
    } else {
        words(orText);
    }
    if (!key.empty()) key.pop_back();
    return key.empty() ? "*" : key;
}

// A hash of the words of a pattern, that or topic as partKey gives them,
// made without building the text: most categories are not given twice.
class KeyHash {
public:
    void part(const pugi::xml_node& node, std::string_view orText = {}) {
        words_ = 0;
        if (node) {
            for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
                if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text(n.value());
                else if (n.type() == pugi::node_element && (localName(n) == "set" || localName(n) == "bot")) {
                    const std::string k = localName(n) + "\x01" + lower(uni::collapse_spaces(
                        localName(n) == "set" ? (n.attribute("name") ? n.attribute("name").value() : n.text().get())
                                              : n.attribute("name").value()));
                    for (char c : k) mix(static_cast<unsigned char>(c));
                    endWord();
                }
            }
        } else {
            text(orText);
        }
        if (words_ == 0) {  // no words: "*", as partKey says
            mix('*');
            endWord();
        }
        mix(0x1F);
    }
    std::uint64_t value() const { return h_; }

private:
    void mix(std::uint64_t v) {
        h_ ^= v;
        h_ *= 0x100000001B3ull;
    }
    void endWord() {
        mix(' ');
        ++words_;
    }
    // The words as uni::split_words cuts them, with wildcards.
    void text(std::string_view t) {
        bool inWord = false, priority = false;
        for (std::size_t pos = 0; pos < t.size();) {
            const char32_t c = uni::next(t, pos);
            if (c == '*' || c == '_' || c == '#' || c == '^') {
                if (inWord) endWord();
                inWord = priority = false;
                mix(c);
                endWord();
                continue;
            }
            if (c == '$' && !inWord) {
                priority = true;
                continue;
            }
            if (!uni::is_word(c)) {
                if (inWord) endWord();
                inWord = priority = false;
                continue;
            }
            if (!inWord && priority) mix('$');
            if (uni::is_unspaced(c)) {
                if (inWord) endWord();
                inWord = priority = false;
                mix(uni::fold(c));
                endWord();
                continue;
            }
            inWord = true;
            priority = false;
            mix(uni::fold(c));
        }
        if (inWord) endWord();
    }
    std::uint64_t h_ = 0xCBF29CE484222325ull;
    std::size_t words_ = 0;
};

// A category read again with the pattern, that and topic of one read
// before: both places go to the report (the later one answers).
void noteDuplicate(const CategorySource& source, const std::string& file, ImportStats& stats) {
    pugi::xml_node pattern, that, topic;
    for (pugi::xml_node n = source.node.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const std::string name = localName(n);
        if (name == "pattern" && !pattern) pattern = n;
        else if (name == "that" && !that) that = n;
        else if (name == "topic" && !topic) topic = n;
    }
    KeyHash key;
    key.part(pattern);
    key.part(that);
    if (topic) key.part(topic);
    else key.part({}, source.topic);
    if (stats.placeFiles.empty() || stats.placeFiles.back() != file) stats.placeFiles.push_back(file);
    const CategoryPlaces::Place here{static_cast<std::uint32_t>(stats.placeFiles.size() - 1),
                                     static_cast<std::uint32_t>(source.line)};
    CategoryPlaces::Place before;
    if (!stats.categoryPlaces.exchange(key.value(), here, before)) return;
    ++stats.duplicatesFound;
    if (stats.duplicates.size() >= kMaxDuplicatesListed) return;
    const std::string p = partKey(pattern), t = partKey(that), o = topic ? partKey(topic) : partKey({}, source.topic);
    std::string what = p;
    if (t != "*") what += " <that> " + t;
    if (o != "*") what += " <topic> " + o;
    stats.duplicates.push_back({what, {stats.placeFiles[before.file], before.line, ""}, {file, source.line, ""}});
}

// What the set asks of the personality, what is refused by design, and the
// elements no version defines. The walk follows the tree's links, so any
// nesting costs no stack.
void scanCategory(const CategorySource& source, const std::string& file, ImportStats& stats) {
    const pugi::xml_node category = source.node;
    for (pugi::xml_node n = category.first_child(); n && n != category;) {
        if (n.type() == pugi::node_element) {
            const std::string name = localName(n);
            if (!isAimlElement(name) && stats.unknownElements.size() < 1000) {
                std::string what = "<" + std::string(n.name()) + ">";
                if (const std::string meant = misspeltOf(name); !meant.empty())
                    what += " (misspelt <" + meant + ">? what it holds is kept)";
                stats.unknownElements.push_back({file, source.lineOf ? source.lineOf(n) : source.line, what});
            }
            if (name == "system")
                ++stats.refused["<system> (never run: a downloaded set runs no commands)"];
            else if (name == "javascript")
                ++stats.refused["<javascript> (never run)"];
            else if (name == "sraix")
                ++stats.refused["<sraix> (no remote bot is asked)"];
            else if (name == "bot") {
                std::string prop = cleanPropertyName(n.attribute("name").value());
                if (!prop.empty()) ++stats.botVariablesUsed[botVariable(prop)];
            } else if (name == "get" || name == "set") {
                std::string var = cleanPropertyName(n.attribute("name").value());
                if (!var.empty()) ++(name == "get" ? stats.variablesRead : stats.variablesSet)[var];
            }
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != category && !n.next_sibling()) n = n.parent();
        if (n != category) n = n.next_sibling();
    }
}

bool isUtf8Text(std::string_view bytes) { return decodeLenient(bytes).fallbackBytes == 0; }

// Whether a run of bytes of 0x80 and above reads as GB2312 Chinese: pairs
// of a lead byte 0xA1-0xF7 and a trail byte 0xA1-0xFE, at least one an
// ideograph. `utf8` gets the text.
bool readsAsGb2312(std::string_view run, std::string& utf8) {
    if (run.size() < 2 || run.size() % 2) return false;
    for (std::size_t k = 0; k < run.size(); ++k) {
        const auto b = static_cast<unsigned char>(run[k]);
        if (b < 0xA1 || b > 0xFE || (k % 2 == 0 && b > 0xF7)) return false;
    }
    if (!fromEncoding(run, "GB2312", utf8)) return false;
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        // U+4E00 to U+9FFF: E4 B8 80 to E9 BF BF.
        if (b0 >= 0xE4 && b0 <= 0xE9 && (b0 > 0xE4 || static_cast<unsigned char>(utf8[i + 1]) >= 0xB8)) return true;
    }
    return false;
}

// Runs of bytes in a single-byte or UTF-8 file that are not what the file
// declares but GB2312 Chinese, with their text; a run with a letter or digit
// glued to it is a word of the file's own encoding ("ação"), and one that is
// UTF-8 is UTF-8 (a file declared ISO-8859-1 is often written in it).
std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> gb2312Runs(std::string_view body) {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> runs;
    auto glued = [&](std::size_t at) {
        return at < body.size() && std::isalnum(static_cast<unsigned char>(body[at]));
    };
    for (std::size_t i = 0; i < body.size();) {
        if (static_cast<unsigned char>(body[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < body.size() && static_cast<unsigned char>(body[j]) >= 0x80) ++j;
        const std::string_view run = body.substr(i, j - i);
        std::string text;
        if (!(i > 0 && glued(i - 1)) && !glued(j) && !isUtf8Text(run) && readsAsGb2312(run, text))
            runs.push_back({{i, j}, std::move(text)});
        i = j;
    }
    return runs;
}

// The bytes of a single-byte file as UTF-8 (Windows-1252, which holds ISO-8859-1's letters).
std::string singleByteText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
        else out += decodeLenient(std::string_view(&c, 1)).utf8;
    }
    return out;
}

} // namespace

SourceEncoding decodeSource(std::string_view bytes) {
    SourceEncoding src;
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        src.utf8 = decodeLenient(bytes).utf8;
        src.declared = "utf-16";
        src.why = "re-encoded from UTF-16 to UTF-8";
        return src;
    }
    std::string_view body = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
    declarationEnd(body, &src.declared);
    if (isSingleByte(src.declared) || isUtf8Name(src.declared)) {
        const bool utf8File = isUtf8Name(src.declared);
        const auto runs = gb2312Runs(body);
        if (!runs.empty()) {
            std::string text;
            std::size_t at = 0, line = 1, counted = 0;
            for (const auto& [span, chinese] : runs) {
                const std::string_view before = body.substr(at, span.first - at);
                if (utf8File) {
                    DecodeResult d = decodeLenient(before);
                    text += d.utf8;
                    src.fallbackBytes += d.fallbackBytes;
                } else {
                    text += singleByteText(before);
                }
                text += chinese;
                line += static_cast<std::size_t>(std::count(body.begin() + static_cast<std::ptrdiff_t>(counted),
                                                            body.begin() + static_cast<std::ptrdiff_t>(span.first), '\n'));
                counted = span.first;
                if ((src.otherEncoding.empty() || src.otherEncoding.back().first != line) &&
                    src.otherEncoding.size() < kMaxMisencodedLines)
                    src.otherEncoding.emplace_back(line, chinese.substr(0, 60));
                at = span.second;
            }
            if (utf8File) {
                DecodeResult d = decodeLenient(body.substr(at));
                text += d.utf8;
                src.fallbackBytes += d.fallbackBytes;
            } else {
                text += singleByteText(body.substr(at));
            }
            src.other = "GB2312";
            src.utf8 = declaredUtf8(std::move(text));
            src.why = "GB2312 text in a file " +
                      (src.declared.empty() ? std::string("without a declaration") : "declared " + src.declared) +
                      " read as GB2312; re-encoded to UTF-8";
            return src;
        }
    }
    DecodeResult lenient = decodeLenient(bytes);
    src.utf8 = std::move(lenient.utf8);
    src.fallbackBytes = lenient.fallbackBytes;
    // Multi-byte UTF-8 sequences kept by the lenient decoder.
    const bool anyHigh = std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::size_t highChars = static_cast<std::size_t>(std::count_if(src.utf8.begin(), src.utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
    }));
    const bool utf8Sequences = highChars > src.fallbackBytes;
    if (isSingleByte(src.declared)) {
        if (!anyHigh) {
            src.keepBytes = true;
        } else if (src.fallbackBytes == 0) {
            src.why = "declared " + src.declared + " but written in UTF-8; declaration set to UTF-8";
        } else if (utf8Sequences) {
            src.why = "UTF-8 mixed with single-byte text; re-encoded to UTF-8";
        } else {
            // Plain single-byte text, read as Windows-1252 by the lenient decoder.
            const bool c1 = std::any_of(body.begin(), body.end(), [](char c) {
                auto b = static_cast<unsigned char>(c);
                return b >= 0x80 && b <= 0x9F;
            });
            src.fallbackBytes = 0;
            if (c1 && src.declared.find("1252") == std::string::npos) {
                src.utf8 = declaredUtf8(std::move(src.utf8));
                src.why = "Windows-1252 characters in a file declared " + src.declared + "; re-encoded to UTF-8";
            } else {
                src.keepBytes = true;
            }
        }
        return src;
    }
    if (isUtf8Name(src.declared)) {
        if (src.fallbackBytes == 0) src.keepBytes = true;
        else src.why = "bytes that are not UTF-8 read as Windows-1252; re-encoded to UTF-8";
        return src;
    }
    if (std::string converted; fromEncoding(body, src.declared, converted)) {
        src.utf8 = declaredUtf8(std::move(converted));
        src.fallbackBytes = 0;
        src.why = "re-encoded from " + src.declared + " to UTF-8";
        return src;
    }
    src.why = "declared encoding " + src.declared + " is unknown or its bytes are not in it; read as UTF-8 (stray bytes as "
              "Windows-1252) and written as UTF-8";
    return src;
}

std::string keepStandardAiml(std::string_view bytes, const std::string& displayName, ImportStats& stats,
                             FileOutcome& outcome, const std::function<void()>& onCategory) {
    SourceEncoding src = decodeSource(bytes);
    stats.fallbackBytes += src.fallbackBytes;
    for (const auto& [line, sample] : src.otherEncoding)
        stats.misencoded.push_back({displayName, line, src.other + " text, not " +
                                    (src.declared.empty() ? std::string("UTF-8") : src.declared) + " (\"" + sample +
                                    "\"): read as " + src.other});
    // Categories of a file that is not well-formed, gathered into a new one.
    pugi::xml_document rebuilt;
    pugi::xml_node root = rebuilt.append_child("aiml");
    root.append_attribute("version") = "1.0.1";
    pugi::xml_node topicNode;
    std::string openTopic;

    ReadResult read = readAimlAsWritten(src.utf8, [&](const CategorySource& c) {
        if (onCategory) onCategory();
        bool pattern = false, templ = false;
        for (auto child : c.node.children()) {
            if (child.type() != pugi::node_element) continue;
            std::string name = localName(child);
            pattern = pattern || name == "pattern";
            templ = templ || name == "template";
        }
        if (!pattern || !templ) {
            stats.skipped.push_back({displayName, c.line, pattern ? "no <template>" : "no <pattern>"});
            ++outcome.skipped;
            return;
        }
        scanCategory(c, displayName, stats);
        noteDuplicate(c, displayName, stats);
        ++outcome.written;
        if (!c.recovered) return;
        pugi::xml_node into = root;
        if (!c.topic.empty()) {
            if (!topicNode || openTopic != c.topic) {
                topicNode = root.append_child("topic");
                topicNode.append_attribute("name") = c.topic.c_str();
                openTopic = c.topic;
            }
            into = topicNode;
        } else {
            topicNode = {};
        }
        into.append_copy(c.node);
    });
    for (const auto& m : read.malformed) {
        stats.skipped.push_back({displayName, m.line, m.reason});
        ++outcome.skipped;
    }
    const auto& r = read.repairs;
    if (r.strayAmpersands) stats.mappings["stray & escaped"] += r.strayAmpersands;
    if (r.strayLessThan) stats.mappings["stray < escaped"] += r.strayLessThan;
    if (r.htmlEntities) stats.mappings["HTML entities turned into characters"] += r.htmlEntities;
    if (r.openBreaks) stats.mappings["unclosed <br> closed"] += r.openBreaks;
    if (!read.failure.empty()) {
        outcome.failure = read.failure;
        return {};
    }
    outcome.note = read.note;
    if (read.byCategory) {
        std::ostringstream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        rebuilt.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        out << "\n";
        outcome.how = "written anew from the categories that could be read";
        return std::move(out).str();
    }
    if (read.repaired) {
        outcome.how = "repaired";
        if (!src.why.empty()) outcome.how += ", " + src.why;
        return declaredUtf8(std::move(read.text));
    }
    if (!src.keepBytes) {
        outcome.how = src.why;
        return declaredUtf8(std::move(src.utf8));
    }
    outcome.how = "kept as written";
    return std::string(bytes);
}

} // namespace velwin::import
