// The standard mode's start-up: bot variables, substitution tables and the
// AIML files of the list, read into memory.
#include "engine_core.h"
#include "file_watch.h"
#include "graph_store.h"
#include "hash_mix.h"
#include "standard.h"
#include "unicode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

namespace velwin::standard {

namespace fs = std::filesystem;

State& state() {
    static State s;
    return s;
}

// ---------------------------------------------------------------- tables

namespace {

// One rule as the one pass compares it. A rule the file writes without the
// spaces that keep it to whole words is kept to whole words all the same.
void add_rule(std::vector<SubstitutionTable::Rule>& rules, std::string_view search, std::string_view replacement) {
    std::string padded, padded_repl;
    if (search.front() != ' ' || search.back() != ' ') {
        padded = " " + std::string(search) + " ";
        padded_repl = " " + std::string(replacement) + " ";
        search = padded;
        replacement = padded_repl;
    }
    SubstitutionTable::Rule r;
    for (std::size_t i = 0; i < search.size();) {
        char32_t c = uni::next(search, i);
        if (c == '\'' || c == 0x2019) c = '`';
        r.search.push_back(uni::is_space(c) ? U' ' : uni::upper(uni::fold(c)));
    }
    r.replacement = std::string(replacement);
    for (char& ch : r.replacement)
        if (ch == '`') ch = '\'';
    rules.push_back(std::move(r));
}

}  // namespace

// Read by the rule every reader of these tables shares (engine/botfiles);
// chains of intermediate tokens are resolved so that one pass serves swap
// tables and token tables alike.
bool SubstitutionTable::parse(std::string_view content, std::vector<botfiles::Problem>* problems) {
    rules.clear();
    botfiles::TableFile file = botfiles::read_table(content);
    if (problems) *problems = std::move(file.problems);
    for (const auto& r : botfiles::resolve_chains(std::move(file.rules))) add_rule(rules, r.search, r.replacement);
    // Longer rules first, so "I AM" is taken before "I".
    std::stable_sort(rules.begin(), rules.end(),
                     [](const Rule& a, const Rule& b) { return a.search.size() > b.search.size(); });
    index();
    return !rules.empty();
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

// <denormalize> for a bot that normalises with the table above: its inverse.
std::string_view default_denormal() {
    return "' I AM ' ' I`m '\n' YOU ARE ' ' you`re '\n' DO NOT ' ' don`t '\n' CAN NOT ' ' can`t '\n"
           "' WILL NOT ' ' won`t '\n' IT IS ' ' it`s '\n' WHAT IS ' ' what`s '\n' THAT IS ' ' that`s '\n"
           "' IS NOT ' ' isn`t '\n' DOES NOT ' ' doesn`t '\n' I HAVE ' ' I`ve '\n' I WILL ' ' I`ll '\n"
           "' I WOULD ' ' I`d '\n";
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

// A text file of the personality (tables, bot variables, sets, maps):
// UTF-8, or else Windows-1252, the native dialect's files.
std::string text_file(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return is_utf8(bytes) ? std::string(bytes) : uni::cp1252_to_utf8(bytes);
}

// What a file beside the AIML holds that could not be read, one error line
// each, with the file and line.
void report(const std::string& source, const std::vector<botfiles::Problem>& problems) {
    for (const auto& p : problems)
        error_message("AIML: " + source + (p.line ? ":" + std::to_string(p.line) : std::string()) + ": " + p.reason + "\n");
}

// A table from its file, or the built-in one when there is no file.
void load_table(SubstitutionTable& table, const std::string& file, std::string_view fallback) {
    std::string content;
    if (!file.empty() && read_whole(native_path(file), content)) {
        std::vector<botfiles::Problem> problems;
        table.parse(text_file(content), &problems);
        report(file, problems);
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
    if (end == std::string_view::npos || end > 512) return {};
    std::string_view decl = bytes.substr(0, end);
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    std::size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return {};
    const std::size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string_view::npos) return {};
    return lower_ascii(std::string(decl.substr(q + 1, q2 - q - 1)));
}

// A set's or map's name: its words, lower case.
std::string collection_name(std::string_view text) { return lower_ascii(uni::collapse_spaces(text)); }

// The tokens of a pattern, that or topic: words, wildcards, '$' words,
// <set>NAME</set> and <bot name="x"/>. False when there is none.
bool add_tokens(Graph& g, const pugi::xml_node& node, std::vector<WordId>& path, const std::string& source) {
    const std::size_t before = path.size();
    auto words = [&](std::string_view text) {
        for (const auto& w : uni::split_words(text, true)) {
            const WordId id = g.intern(w.folded);
            path.push_back(w.priority && id >= kSpecialWords ? id | kPriority : id);
        }
    };
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            words(n.value());
        } else if (n.type() == pugi::node_element && local_name(n) == "bot") {
            if (auto v = var_get(std::string("bot") + n.attribute("name").value())) words(*v);
        } else if (n.type() == pugi::node_element && local_name(n) == "set") {
            const std::string name = collection_name(n.attribute("name") ? n.attribute("name").value() : n.text().get());
            if (!g.find_set(name)) error_message("AIML: " + source + ": a pattern names the set \"" + name + "\", which is not loaded\n");
            path.push_back(g.set_token(name));
        }
    }
    return path.size() > before;
}

struct CategoryParts {
    pugi::xml_node pattern, that, topic, templ;
};

CategoryParts parts_of(const pugi::xml_node& category) {
    CategoryParts p;
    for (pugi::xml_node n = category.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const std::string name = local_name(n);
        if (name == "pattern" && !p.pattern) p.pattern = n;
        else if (name == "that" && !p.that) p.that = n;
        else if (name == "topic" && !p.topic) p.topic = n;
        else if (name == "template" && !p.templ) p.templ = n;
    }
    return p;
}

// The path of a category; false with `error` when it has none.
bool category_path(const CategoryParts& p, const pugi::xml_node& topic_block, const std::string& source,
                   std::vector<WordId>& path, std::string& error) {
    State& st = state();
    if (!p.pattern || !p.templ) {
        error = std::string("a category without ") + (p.pattern ? "template" : "pattern");
        return false;
    }
    if (!add_tokens(st.graph, p.pattern, path, source)) {
        error = "a category with an empty pattern";
        return false;
    }
    path.push_back(kThatMark);
    if (!p.that || !add_tokens(st.graph, p.that, path, source)) path.push_back(kStar);
    path.push_back(kTopicMark);
    bool topic = false;
    if (p.topic) {
        topic = add_tokens(st.graph, p.topic, path, source);
    } else if (topic_block) {
        pugi::xml_document d;
        d.append_child(pugi::node_pcdata).set_value(topic_block.attribute("name").value());
        topic = add_tokens(st.graph, d, path, source);
    }
    if (!topic) path.push_back(kStar);
    return true;
}

void add_category(const pugi::xml_node& category, const pugi::xml_node& topic_block, const std::string& source) {
    State& st = state();
    const CategoryParts p = parts_of(category);
    std::vector<WordId> path;
    std::string error;
    if (!category_path(p, topic_block, source, path, error)) {
        error_message("AIML: " + source + ": " + error + " left out\n");
        return;
    }
    const auto id = static_cast<std::uint32_t>(st.templates.size());
    st.templates.push_back(st.tree.add(p.templ));
    const std::uint32_t before = st.graph.add(path, id);
    if (before == kNoTemplate || before >= kLearnedBase) ++st.categories;
}

// The digits of a whole number, or nothing.
std::optional<long long> whole_number(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    long long v = 0;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// English plural and singular by the usual rules; words the rules miss are
// for the set's own maps/plural.txt and maps/singular.txt.
std::string plural_of(std::string w) {
    std::string l = lower_ascii(w);
    if (ends_with(l, "s") || ends_with(l, "x") || ends_with(l, "z") || ends_with(l, "ch") || ends_with(l, "sh")) return w + "es";
    if (l.size() > 1 && ends_with(l, "y") && std::string_view("aeiou").find(l[l.size() - 2]) == std::string_view::npos)
        return w.substr(0, w.size() - 1) + "ies";
    return w + "s";
}

std::string singular_of(std::string w) {
    std::string l = lower_ascii(w);
    if (ends_with(l, "ies") && l.size() > 3) return w.substr(0, w.size() - 3) + "y";
    if ((ends_with(l, "ches") || ends_with(l, "shes") || ends_with(l, "xes") || ends_with(l, "ses") || ends_with(l, "zes")) && l.size() > 3)
        return w.substr(0, w.size() - 2);
    if (ends_with(l, "s") && !ends_with(l, "ss") && l.size() > 1) return w.substr(0, w.size() - 1);
    return w;
}

}  // namespace

std::string folded_key(std::string_view text) {
    std::string key;
    for (const auto& w : uni::split_words(text, false)) key += (key.empty() ? "" : " ") + w.folded;
    return key;
}

// The maps every set has, computed: successor, predecessor, plural, singular.
std::optional<std::string> builtin_map(std::string_view name, std::string_view key) {
    const std::string k = uni::collapse_spaces(key);
    if (name == "successor" || name == "predecessor") {
        const auto n = whole_number(k);
        if (!n) return std::nullopt;
        return std::to_string(*n + (name == "successor" ? 1 : -1));
    }
    if (name == "plural" && !k.empty()) return plural_of(k);
    if (name == "singular" && !k.empty()) return singular_of(k);
    return std::nullopt;
}

void State::clear_categories() {
    graph = Graph{};
    tree.clear();
    templates.clear();
    categories = 0;
    learned.clear();
    learned_by_owner.clear();
    learned_total = 0;
    learnf_categories.clear();
    that_at_hand = topic_at_hand = WordsAtHand{};  // their ids were the old graph's
}

void State::forget_histories() {
    histories.clear();
    history_at_hand = nullptr;
    history_key.clear();
}

void load_set_text(std::string_view name, std::string_view content, const std::string& source) {
    State& st = state();
    WordSet& set = st.graph.set(collection_name(name));
    const botfiles::SetFile file = botfiles::read_set(content);
    report(source, file.problems);
    for (const std::string& entry : file.entries) {
        std::u32string key;
        for (const auto& w : uni::split_words(entry, false)) key.push_back(static_cast<char32_t>(st.graph.intern(w.folded)));
        if (key.empty()) continue;
        set.longest = std::max<std::uint32_t>(set.longest, static_cast<std::uint32_t>(key.size()));
        set.entries.insert(std::move(key));
    }
}

void load_map_text(std::string_view name, std::string_view content, const std::string& source) {
    auto& map = state().maps[collection_name(name)];
    const botfiles::PairsFile file = botfiles::read_pairs(content, ":", false);
    report(source, file.problems);
    for (const auto& [key, value] : file.pairs) {
        std::string k = folded_key(key);
        if (!k.empty()) map[k] = uni::collapse_spaces(value);
    }
}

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
        } else if (!uni::to_utf8(bytes, declared, utf8)) {
            error = "its encoding \"" + declared + "\" is unknown or its bytes are not in it";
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
            add_category(n, pugi::xml_node(), source);
        } else if (name == "topic") {
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element && local_name(c) == "category") add_category(c, n, source);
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

bool learn_category(const std::string& xml, const std::string& owner, std::string& error) {
    State& st = state();
    const bool everyone = owner == kEveryone;
    if (xml.size() > kLearnedCategoryBytes) {
        error = "larger than " + std::to_string(kLearnedCategoryBytes) + " bytes";
        return false;
    }
    if (st.learned_total >= kLearnedLimit || (everyone && st.learnf_categories.size() >= kLearnfLimit) ||
        (!everyone && st.learned_by_owner[owner] >= kLearnPerChatter)) {
        error = "the limit of learned categories is reached";
        return false;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8)) {
        error = "not well-formed";
        return false;
    }
    const CategoryParts p = parts_of(doc.document_element());
    std::vector<WordId> path;
    if (!category_path(p, pugi::xml_node(), "a learned category", path, error)) return false;
    const std::uint32_t held = st.graph.find(path);
    if (held != kNoTemplate && held < kLearnedBase) {
        error = "a category of the files has that pattern";
        return false;
    }
    const auto templ = static_cast<std::uint32_t>(st.templates.size());
    st.templates.push_back(st.tree.add(p.templ));
    std::uint32_t slot = held;
    if (held == kNoTemplate) {
        slot = kLearnedBase + static_cast<std::uint32_t>(st.learned.size());
        st.learned.emplace_back();
        st.graph.add(path, slot);
        ++st.categories;
    }
    auto& owners = st.learned[slot - kLearnedBase].by_owner;
    auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.first == owner; });
    if (it != owners.end()) {
        it->second = templ;  // learned again: the newer answer
    } else {
        owners.emplace_back(owner, templ);
        ++st.learned_total;
        if (!everyone) ++st.learned_by_owner[owner];
    }
    if (everyone) st.learnf_categories.push_back(xml);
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

// Sets and maps in a folder: NAME.txt (or NAME.json), named by the file.
// The set or map files of a folder, in the order they are read.
std::vector<fs::path> collection_files(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> files;
    if (!fs::is_directory(folder, ec)) return files;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string ext = lower_ascii(e.path().extension().string());
        if (e.is_regular_file(ec) && (ext == ".txt" || ext == ".json" || ext == ".set" || ext == ".map"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void load_collections(const std::vector<fs::path>& files, bool sets) {
    for (const fs::path& f : files) {
        std::string content;
        if (!read_whole(f, content)) {
            error_message("AIML: cannot read " + f.string() + "\n");
            continue;
        }
        content = text_file(content);
        if (sets) load_set_text(f.stem().string(), content, f.string());
        else load_map_text(f.stem().string(), content, f.string());
    }
}

}  // namespace

void load_predicate_defaults(const fs::path& file) {
    State& st = state();
    st.predicate_defaults.clear();
    std::string content;
    if (!read_whole(file, content)) return;
    const botfiles::PairsFile pairs = botfiles::read_pairs(text_file(content), "=:", true);
    report(file.string(), pairs.problems);
    for (const auto& [name, value] : pairs.pairs) st.predicate_defaults[lower_ascii(name)] = value;
}

namespace {

struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& o) : out(o) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// What <learnf> kept: the categories inside one <aiml>.
void load_learnf() {
    State& st = state();
    std::string content;
    if (st.learnf_file.empty() || !read_whole(st.learnf_file, content)) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(content.data(), content.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8)) {
        error_message("AIML: " + st.learnf_file.string() + " is not well-formed; nothing learned is kept from it\n");
        return;
    }
    for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string xml;
        StringWriter w(xml);
        c.print(w, "", pugi::format_raw, pugi::encoding_utf8);
        std::string error;
        if (!learn_category(xml, std::string(kEveryone), error))
            error_message("AIML: a category of " + st.learnf_file.string() + " not learned: " + error + "\n");
    }
}

}  // namespace

// Where the graph of an AIML list is stored: beside the list, ".graph"
// for its extension.
fs::path stored_graph_path(const fs::path& list) {
    fs::path stored = list;
    stored.replace_extension(".graph");
    if (stored == list) stored += ".graph";
    return stored;
}

// What a build is made of, as one hash: the list, every AIML and set file
// by name and content, and the bot properties a pattern may name.
std::uint64_t graph_sources(const std::string& list, const std::vector<fs::path>& files,
                            const std::vector<fs::path>& set_files) {
    std::uint64_t h = mix(GraphStore::kVersion);
    auto add = [&](std::uint64_t x) { h = mix(h ^ (x + 0x9e3779b97f4a7c15ULL)); };
    add(content_hash(list));
    std::string bytes;
    for (const auto* group : {&files, &set_files}) {
        add(group->size());
        for (const fs::path& f : *group) {
            add(content_hash(f.string()));
            add(read_whole(f, bytes) ? content_hash(bytes) : 0x6d697373696e67ULL);  // a file not there
        }
    }
    for (const Variable& v : core().variables)
        if (v.name.compare(0, 3, "bot") == 0) {
            add(content_hash(v.name));
            add(content_hash(v.value));
        }
    return h;
}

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
    st.learnf_file = st.personality / "data" / "learnf.aiml";

    load_variables(s.datafile);
    load_predicate_defaults(st.personality / "data" / "pdefaults.txt");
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
    // Without a denormal table of its own, a bot that normalises with the
    // built-in table denormalises with its inverse.
    const bool own_normal = !s.substitutefile.empty() && fs::is_regular_file(native_path(s.substitutefile), ec);
    load_table(st.denormal, (st.personality / "data" / "denormal.txt").string(), own_normal ? "" : default_denormal());

    std::string list;
    if (!read_whole(native_path(s.aimlfile), list)) {
        message("AIML list not found - " + s.aimlfile + " aborting\n");
        return false;
    }
    std::istringstream in(list);
    std::vector<fs::path> files;
    for (std::string line; std::getline(in, line);) {
        trim(line);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        files.push_back(native_path(line));
    }
    // Sets and maps first, from the personality and beside the AIML files.
    std::vector<fs::path> folders{st.personality};
    for (const fs::path& f : files) {
        const fs::path dir = fs::weakly_canonical(fs::absolute(f, ec).parent_path(), ec);
        folders.push_back(dir);
        folders.push_back(dir.parent_path());
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<fs::path> set_files;
    for (const fs::path& d : folders)
        for (fs::path& f : collection_files(d / "sets")) set_files.push_back(std::move(f));
    // The graph and templates of unchanged files are read from where the
    // last build stored them; any change builds them again.
    const fs::path stored = stored_graph_path(native_path(s.aimlfile));
    const std::uint64_t sources = graph_sources(list, files, set_files);
    const bool restored = GraphStore::load(stored, sources, st);
    bool kept = false;
    if (!restored) {
        st.graph.set("number").numbers = true;
        load_collections(set_files, true);
        // Room for what the files will make, judged by their size (a public set
        // makes a graph edge for some 50 bytes of AIML, a template node for 29
        // and four bytes of template text for 16).
        std::uintmax_t bytes = 0;
        for (const fs::path& f : files) {
            const std::uintmax_t size = fs::file_size(f, ec);
            if (!ec) bytes += size;
        }
        st.graph.reserve(static_cast<std::size_t>(bytes / 48));
        st.tree.reserve(static_cast<std::size_t>(bytes / 27), static_cast<std::size_t>(bytes / 4));
        for (const fs::path& f : files) load_file(f);
        st.graph.freeze();
        kept = GraphStore::save(stored, sources, st);
    }
    for (const fs::path& d : folders) load_collections(collection_files(d / "maps"), false);
    load_learnf();
    st.load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    message("Standard mode: " + std::to_string(st.categories) + " categories from " + std::to_string(files.size()) +
            " files in " + std::to_string(static_cast<long>(st.load_seconds * 1000)) + " ms" +
            (restored ? ", read as stored in " + stored.string()
                      : kept ? ", stored in " + stored.string() : ", not stored (" + stored.string() + " cannot be written)") +
            "\n");
    return true;
}

}  // namespace velwin::standard
