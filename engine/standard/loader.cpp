// The standard mode's start-up: bot variables, substitution tables and the
// AIML files of the list, read into memory.
#include "engine_core.h"
#include "standard.h"
#include "unicode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace velwin::standard {

namespace fs = std::filesystem;

State& state() {
    static State s;
    return s;
}

// ---------------------------------------------------------------- tables

bool SubstitutionTable::parse(std::string_view content) {
    rules.clear();
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) nl = content.size();
        std::string_view line = content.substr(pos, nl - pos);
        pos = nl + 1;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::size_t q[4];
        std::size_t from = 0;
        int found = 0;
        for (; found < 4; ++found) {
            const std::size_t p = line.find('\'', from);
            if (p == std::string_view::npos) break;
            q[found] = p;
            from = p + 1;
        }
        if (found < 4 || q[1] == q[0] + 1) continue;
        Rule r;
        const std::string_view search = line.substr(q[0] + 1, q[1] - q[0] - 1);
        for (std::size_t i = 0; i < search.size();) r.search.push_back(uni::upper(uni::fold(uni::next(search, i))));
        r.replacement = std::string(line.substr(q[2] + 1, q[3] - q[2] - 1));
        for (char& ch : r.replacement)
            if (ch == '`') ch = '\'';
        rules.push_back(std::move(r));
    }
    // Longer rules first, so "I AM" is taken before "I".
    std::stable_sort(rules.begin(), rules.end(),
                     [](const Rule& a, const Rule& b) { return a.search.size() > b.search.size(); });
    return !rules.empty();
}

std::string SubstitutionTable::apply(std::string_view text) const {
    if (rules.empty()) return std::string(text);
    // The text as written and as compared, one code point for one.
    std::vector<std::string> orig{" "};
    std::u32string cmp = U" ";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        char32_t c = uni::next(text, pos);
        orig.emplace_back(text.substr(at, pos - at));
        if (c == '\'' || c == 0x2019) c = '`';
        cmp.push_back(uni::is_space(c) ? U' ' : uni::upper(uni::fold(c)));
    }
    orig.emplace_back(" ");
    cmp.push_back(U' ');
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < cmp.size();) {
        const Rule* hit = nullptr;
        for (const Rule& r : rules)
            if (cmp.compare(i, r.search.size(), r.search) == 0) {
                hit = &r;
                break;
            }
        if (!hit) {
            out += orig[i++];
            continue;
        }
        std::string_view repl = hit->replacement;
        std::size_t used = hit->search.size();
        // A space that ends a rule may begin the next one.
        if (used > 1 && hit->search.back() == U' ') {
            --used;
            if (!repl.empty() && repl.back() == ' ') repl.remove_suffix(1);
        }
        out += repl;
        i += used;
    }
    // The padding.
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string_view default_person() {
    return "' I WAS ' ' he was '\n' I AM ' ' he is '\n' AM I ' ' is he '\n' WAS I ' ' was he '\n"
           "' HE WAS ' ' I was '\n' HE IS ' ' I am '\n' IS HE ' ' am I '\n' SHE WAS ' ' I was '\n"
           "' SHE IS ' ' I am '\n' I ' ' he '\n' ME ' ' him '\n' MY ' ' his '\n' MINE ' ' his '\n"
           "' MYSELF ' ' himself '\n' HE ' ' I '\n' HIM ' ' me '\n' HIS ' ' my '\n' HIMSELF ' ' myself '\n"
           "' SHE ' ' I '\n' HER ' ' me '\n' HERS ' ' mine '\n' HERSELF ' ' myself '\n"
           "' WE ' ' they '\n' US ' ' them '\n' OUR ' ' their '\n' THEY ' ' we '\n' THEM ' ' us '\n"
           "' THEIR ' ' our '\n";
}

std::string_view default_person2() {
    return "' I WAS ' ' you were '\n' I AM ' ' you are '\n' AM I ' ' are you '\n' WAS I ' ' were you '\n"
           "' YOU WERE ' ' I was '\n' YOU ARE ' ' I am '\n' ARE YOU ' ' am I '\n' WERE YOU ' ' was I '\n"
           "' I`M ' ' you`re '\n' YOU`RE ' ' I`m '\n' I ' ' you '\n' ME ' ' you '\n' MY ' ' your '\n"
           "' MINE ' ' yours '\n' MYSELF ' ' yourself '\n' YOU ' ' me '\n' YOUR ' ' my '\n"
           "' YOURS ' ' mine '\n' YOURSELF ' ' myself '\n";
}

std::string_view default_gender() {
    return "' HE ' ' she '\n' SHE ' ' he '\n' HIM ' ' her '\n' HIS ' ' her '\n' HER ' ' him '\n"
           "' HERS ' ' his '\n' HIMSELF ' ' herself '\n' HERSELF ' ' himself '\n";
}

namespace {

std::string_view default_substitutions() {
    return "' I`M ' ' I am '\n' YOU`RE ' ' you are '\n' DON`T ' ' do not '\n' CAN`T ' ' can not '\n"
           "' WON`T ' ' will not '\n' IT`S ' ' it is '\n' WHAT`S ' ' what is '\n' THAT`S ' ' that is '\n"
           "' ISN`T ' ' is not '\n' DOESN`T ' ' does not '\n' I`VE ' ' I have '\n' I`LL ' ' I will '\n"
           "' I`D ' ' I would '\n' MR. ' ' Mr '\n' MRS. ' ' Mrs '\n' DR. ' ' Dr '\n";
}

bool read_whole(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t at = pos;
        if (uni::next(bytes, pos) == 0xFFFD && bytes.substr(at, 3) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

// A text file of the personality (tables, bot variables): UTF-8, or else
// Windows-1252, the native dialect's files.
std::string text_file(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return is_utf8(bytes) ? std::string(bytes) : uni::cp1252_to_utf8(bytes);
}

// A table from its file, or the built-in one when there is no file.
void load_table(SubstitutionTable& table, const std::string& file, std::string_view fallback) {
    std::string content;
    if (!file.empty() && read_whole(native_path(file), content)) {
        table.parse(text_file(content));
        return;
    }
    table.parse(fallback);
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string local_name(const pugi::xml_node& n) {
    std::string_view name = n.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return lower_ascii(std::string(name));
}

// The encoding an XML declaration names, lower-cased; empty when none.
std::string declared_encoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") return {};
    const std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return {};
    std::string_view decl = bytes.substr(0, end);
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    std::size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return {};
    const std::size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string_view::npos) return {};
    return lower_ascii(std::string(decl.substr(q + 1, q2 - q - 1)));
}

struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& o) : out(o) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The text of a pattern, that or topic, with <bot name="x"/> put in.
std::string pattern_text(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            text += n.value();
        } else if (n.type() == pugi::node_element && local_name(n) == "bot") {
            if (auto v = var_get(std::string("bot") + n.attribute("name").value())) text += " " + *v + " ";
        } else {
            text += ' ';
        }
    }
    return text;
}

bool add_words(Graph& g, std::string_view text, std::vector<WordId>& path) {
    const auto words = uni::split_words(text, true);
    for (const auto& w : words) path.push_back(g.intern(w.folded));
    return !words.empty();
}

void add_category(const pugi::xml_node& category, std::string_view topic, const std::string& source) {
    State& st = state();
    pugi::xml_node pattern, that, templ;
    for (pugi::xml_node n = category.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const std::string name = local_name(n);
        if (name == "pattern" && !pattern) pattern = n;
        else if (name == "that" && !that) that = n;
        else if (name == "template" && !templ) templ = n;
    }
    if (!pattern || !templ) {
        error_message("AIML: " + source + ": a category without " + (pattern ? "template" : "pattern") + " left out\n");
        return;
    }
    std::vector<WordId> path;
    if (!add_words(st.graph, pattern_text(pattern), path)) {
        error_message("AIML: " + source + ": a category with an empty pattern left out\n");
        return;
    }
    path.push_back(kThatMark);
    if (!that || !add_words(st.graph, pattern_text(that), path)) path.push_back(kStar);
    path.push_back(kTopicMark);
    if (!add_words(st.graph, topic, path)) path.push_back(kStar);

    std::string xml;
    StringWriter w(xml);
    templ.print(w, "", pugi::format_raw, pugi::encoding_utf8);
    const auto id = static_cast<std::uint32_t>(st.template_spans.size());
    st.template_spans.emplace_back(static_cast<std::uint32_t>(st.templates.size()), static_cast<std::uint32_t>(xml.size()));
    st.templates += xml;
    if (st.graph.add(path, id) == kNoTemplate) ++st.categories;
}

}  // namespace

bool load_document(std::string_view bytes, const std::string& source, std::string& error) {
    std::string utf8;
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        utf8 = uni::valid_utf8(bytes.substr(3));
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        utf8 = std::string(bytes);
        encoding = pugi::encoding_auto;  // UTF-16 by its byte order mark
    } else {
        const std::string declared = declared_encoding(bytes);
        if (declared.empty() || declared == "utf-8" || declared == "utf8" || declared == "us-ascii" || declared == "ascii") {
            if (is_utf8(bytes)) {
                utf8 = std::string(bytes);
            } else {
                // Older sets often say nothing and are written in Windows-1252.
                error_message("AIML: " + source + " is not UTF-8; read as Windows-1252\n");
                utf8 = uni::cp1252_to_utf8(bytes);
            }
        } else if (declared == "iso-8859-1" || declared == "iso8859-1" || declared == "iso_8859-1" ||
                   declared == "latin1" || declared == "latin-1" || declared == "l1") {
            utf8 = uni::latin1_to_utf8(bytes);
        } else if (declared == "windows-1252" || declared == "cp1252" || declared == "x-cp1252") {
            utf8 = uni::cp1252_to_utf8(bytes);
        } else {
            error = "its encoding \"" + declared + "\" is not supported (UTF-8, ISO-8859-1 or Windows-1252)";
            return false;
        }
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata, encoding);
    if (!parsed) {
        error = std::string("not well-formed XML (") + parsed.description() + " at byte " + std::to_string(parsed.offset) + ")";
        return false;
    }
    pugi::xml_node root = doc.document_element();
    if (!root || local_name(root) != "aiml") {
        error = "its top element is not <aiml>";
        return false;
    }
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const std::string name = local_name(n);
        if (name == "category") {
            add_category(n, "", source);
        } else if (name == "topic") {
            const std::string topic = n.attribute("name").value();
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element && local_name(c) == "category") add_category(c, topic, source);
        }
    }
    return true;
}

bool load_file(const fs::path& path) {
    std::string bytes;
    if (!read_whole(path, bytes)) {
        error_message("AIML: cannot read " + path.string() + "\n");
        return false;
    }
    std::string error;
    if (!load_document(bytes, path.string(), error)) {
        error_message("AIML: " + path.string() + " refused: " + error + "\n");
        return false;
    }
    return true;
}

namespace {

// Bot variables: "name=value" lines; the first line may be a previous
// reply, as in a variables file.
void load_variables(const std::string& file) {
    std::string content;
    if (file.empty() || !read_whole(native_path(file), content)) return;
    content = text_file(content);
    std::istringstream in(content);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        if (first && eq == std::string::npos) {
            first = false;
            continue;
        }
        first = false;
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = line.substr(0, eq);
        trim(name);
        if (name.empty() || name[0] == '#') continue;
        var_set(name, line.substr(eq + 1));
    }
}

}  // namespace

bool start(const std::string& init_path) {
    const auto began = std::chrono::steady_clock::now();
    State& st = state();
    st = State{};
    EngineCore& c = core();
    const InitSettings& s = c.settings;

    // <learn> stays inside the personality: the folder that holds data/.
    std::error_code ec;
    fs::path init = fs::absolute(native_path(init_path), ec);
    fs::path folder = init.parent_path();
    if (folder.filename() == "data") folder = folder.parent_path();
    st.personality = fs::weakly_canonical(folder, ec);

    load_variables(s.datafile);
    if (auto names = var_get("setreturnsname")) {
        std::string list = *names;
        std::replace(list.begin(), list.end(), ',', ' ');
        std::istringstream in(list);
        for (std::string n; in >> n;) st.set_returns_name.insert(lower_ascii(n));
    }
    load_table(st.substitutions, s.substitutefile, default_substitutions());
    load_table(st.person, s.personfile, default_person());
    load_table(st.person2, s.person2file, default_person2());
    load_table(st.gender, s.genderfile, default_gender());

    std::string list;
    if (!read_whole(native_path(s.aimlfile), list)) {
        message("AIML list not found - " + s.aimlfile + " aborting\n");
        return false;
    }
    std::istringstream in(list);
    std::size_t files = 0;
    for (std::string line; std::getline(in, line);) {
        trim(line);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        ++files;
        load_file(native_path(line));
    }
    st.load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    message("Standard mode: " + std::to_string(st.categories) + " categories from " + std::to_string(files) +
            " files in " + std::to_string(static_cast<long>(st.load_seconds * 1000)) + " ms\n");
    return true;
}

}  // namespace velwin::standard
