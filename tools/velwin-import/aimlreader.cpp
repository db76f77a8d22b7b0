#include "aimlreader.h"

#include "textcodec.h"

#include <algorithm>
#include <cctype>

namespace velwin::import {
namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

std::string lowerLocal(std::string_view name) {
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

class LineTable {
public:
    explicit LineTable(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') breaks_.push_back(i);
    }
    std::size_t lineOf(std::size_t offset) const {
        return static_cast<std::size_t>(std::upper_bound(breaks_.begin(), breaks_.end(), offset) -
                                        breaks_.begin()) + 1;
    }

private:
    std::vector<std::size_t> breaks_;
};

struct Tag {
    std::size_t begin = std::string_view::npos; // position of '<'
    std::size_t end = 0;                        // just after '>'
    std::string name;                           // local name, lower case, "/" before an end tag
};

// The next start or end tag at or after `from`, skipping comments, CDATA and
// processing instructions.
Tag nextTag(std::string_view text, std::size_t from) {
    Tag tag;
    for (std::size_t i = text.find('<', from); i != std::string_view::npos;
         i = text.find('<', i + 1)) {
        std::string_view close;
        if (text.substr(i, 4) == "<!--") close = "-->";
        else if (text.substr(i, 9) == "<![CDATA[") close = "]]>";
        else if (text.substr(i, 2) == "<?") close = "?>";
        if (!close.empty()) {
            std::size_t e = text.find(close, i);
            if (e == std::string_view::npos) return tag;
            i = e;
            continue;
        }
        std::size_t j = i + 1;
        bool endTag = j < text.size() && text[j] == '/';
        if (endTag) ++j;
        std::size_t start = j;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                   text[j] == '_' || text[j] == ':' || text[j] == '-' ||
                                   text[j] == '.'))
            ++j;
        if (j == start) continue;
        std::size_t gt = text.find('>', j);
        tag.begin = i;
        tag.end = gt == std::string_view::npos ? text.size() : gt + 1;
        tag.name = (endTag ? "/" : "") + lowerLocal(text.substr(start, j - start));
        return tag;
    }
    return tag;
}

// The value of the name attribute of a start tag, read without a parser.
std::string nameAttribute(std::string_view tag) {
    for (std::size_t p = tag.find("name"); p != std::string_view::npos; p = tag.find("name", p + 4)) {
        std::size_t q = p + 4;
        while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.size() || tag[q] != '=') continue;
        ++q;
        while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        std::size_t e = tag.find(tag[q], q + 1);
        if (e == std::string_view::npos) return {};
        return std::string(tag.substr(q + 1, e - q - 1));
    }
    return {};
}

void readWhole(const pugi::xml_document& doc, const LineTable& lines,
               const CategoryCallback& onCategory) {
    auto lineOf = [&lines](const pugi::xml_node& n) {
        return lines.lineOf(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, n.offset_debug())));
    };
    for (auto child : doc.document_element().children()) {
        if (child.type() != pugi::node_element) continue;
        std::string name = lowerLocal(child.name());
        if (name == "category") {
            onCategory({child, {}, lines.lineOf(static_cast<std::size_t>(child.offset_debug())), false, lineOf});
        } else if (name == "topic") {
            std::string topic = child.attribute("name").value();
            for (auto cat : child.children())
                if (cat.type() == pugi::node_element && lowerLocal(cat.name()) == "category")
                    onCategory({cat, topic, lines.lineOf(static_cast<std::size_t>(cat.offset_debug())), false, lineOf});
        }
    }
}

// Finds every category by its tags and parses each on its own.
std::size_t readByCategory(std::string_view text, const LineTable& lines,
                           const CategoryCallback& onCategory, ReadResult& result) {
    std::size_t found = 0;
    std::string topic;
    Tag tag = nextTag(text, 0);
    while (tag.begin != std::string_view::npos) {
        if (tag.name == "topic") {
            topic = nameAttribute(text.substr(tag.begin, tag.end - tag.begin));
            tag = nextTag(text, tag.end);
            continue;
        }
        if (tag.name == "/topic") topic.clear();
        if (tag.name != "category") {
            tag = nextTag(text, tag.end);
            continue;
        }
        // The category runs to its end tag, or to whatever clearly starts
        // something else when the end tag is missing.
        std::size_t start = tag.begin, end = text.size();
        bool closed = false;
        Tag next = nextTag(text, tag.end);
        while (next.begin != std::string_view::npos) {
            if (next.name == "/category") {
                end = next.end;
                closed = true;
                next = nextTag(text, next.end);
                break;
            }
            if (next.name == "category" || next.name == "topic" || next.name == "/topic" ||
                next.name == "/aiml") {
                end = next.begin;
                break;
            }
            next = nextTag(text, next.end);
        }
        ++found;
        std::size_t line = lines.lineOf(start);
        std::string span(text.substr(start, end - start));
        if (!closed) span += "</category>"; // a lost end tag costs nothing else
        pugi::xml_document doc;
        auto parsed = doc.load_buffer(span.data(), span.size(), kParseOptions, pugi::encoding_utf8);
        if (parsed && lowerLocal(doc.document_element().name()) == "category") {
            auto lineOf = [&lines, start](const pugi::xml_node& n) {
                return lines.lineOf(start + static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, n.offset_debug())));
            };
            onCategory({doc.document_element(), topic, line, true, lineOf});
        } else {
            std::size_t offset = std::min(span.size() - 1, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, parsed.offset)));
            std::size_t errLine = lines.lineOf(std::min(start + offset, text.size()));
            result.malformed.push_back(
                {line, std::string("malformed XML (") +
                           (parsed ? "not one element" : parsed.description()) + " at line " +
                           std::to_string(errLine) + ")"});
        }
        tag = next;
    }
    return found;
}

} // namespace

namespace {

// Parses `text` (UTF-8) as a whole; when that fails, reads it category by
// category. With `repairFirst` the text is repaired before the first try,
// else only when it is not well-formed as written.
ReadResult readText(std::string text, bool repairFirst, const CategoryCallback& onCategory) {
    ReadResult result;
    const std::string written = repairFirst ? std::string() : text;
    if (repairFirst) {
        text = repairXml(text, result.repairs);
        result.repaired = true;
    }
    LineTable lines(text);

    pugi::xml_document doc;
    auto parsed = doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed && !repairFirst) {
        // Broken as written: mend what is common and try again.
        RepairCounts counts;
        std::string mended = repairXml(text, counts);
        pugi::xml_document again;
        if (auto p = again.load_buffer(mended.data(), mended.size(), kParseOptions, pugi::encoding_utf8)) {
            result.repairs = counts;
            result.repaired = true;
            text = std::move(mended);
            lines = LineTable(text);
            doc.reset(again);
            parsed = p;
        }
    }
    if (parsed) {
        std::string root = lowerLocal(doc.document_element().name());
        if (root != "aiml") {
            result.failure = root.empty() ? "no root element" : "not an AIML file (root <" + root + ">)";
            return result;
        }
        readWhole(doc, lines, onCategory);
        if (result.repaired) result.text = std::move(text);
        return result;
    }
    std::string where = std::string(parsed.description()) + " at line " +
                        std::to_string(lines.lineOf(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, parsed.offset))));
    doc.reset();
    if (!repairFirst) {
        RepairCounts counts;
        text = repairXml(written, counts);
        result.repairs = counts;
        result.repaired = true;
    }
    result.byCategory = true;
    if (readByCategory(text, lines, onCategory, result) == result.malformed.size()) {
        result.failure = "cannot be parsed: " + where;
        return result;
    }
    result.note = "not well-formed (" + where + "); read category by category";
    return result;
}

} // namespace

ReadResult readAiml(std::string_view bytes, const CategoryCallback& onCategory) {
    DecodeResult decoded = decodeLenient(bytes);
    ReadResult result = readText(std::move(decoded.utf8), true, onCategory);
    result.fallbackBytes = decoded.fallbackBytes;
    result.text.clear();
    return result;
}

ReadResult readAimlAsWritten(std::string utf8, const CategoryCallback& onCategory) {
    return readText(std::move(utf8), false, onCategory);
}

} // namespace velwin::import
