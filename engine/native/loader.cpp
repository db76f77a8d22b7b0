// AIML loader: reads the listed AIML files line by line, checks the nesting
// of the structural tags, rewrites old tags and cuts every category into a
// pattern entry (unsorted work file) and a template entry (template work file).
#include "engine_core.h"

namespace velwin {

namespace {

constexpr std::size_t kJoinLimit = kTextLimit + 1;

bool contains(const std::string& text, std::string_view s) {
    return text.find(s) != std::string::npos;
}

// Which of `tags` (each beginning with '<') occur in `text`, as bits in
// `tags` order; one pass over the text's '<' characters.
template <std::size_t N>
unsigned tags_present(std::string_view text, const std::string_view (&tags)[N]) {
    static_assert(N <= 32);
    unsigned found = 0;
    for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
        if (p + 1 >= text.size()) break;
        for (std::size_t i = 0; i < N; ++i)
            if (text[p + 1] == tags[i][1] && text.compare(p, tags[i].size(), tags[i]) == 0) found |= 1u << i;
    }
    return found;
}

void write_text(std::FILE* f, std::string_view text) {
    if (f) std::fwrite(text.data(), 1, text.size(), f);
}

// Appends to the template work file, keeping its size (the next template's
// position) without asking the file.
void write_template(std::string_view text) {
    write_text(core().templates_out.get(), text);
    core().templates_out_size += static_cast<long>(text.size());
}

enum class Cut { Done, Mismatch, Refused };

// Reads the AIML file one physical line at a time, checking each line's tags
// as it is read.
class AimlReader {
public:
    AimlReader(std::FILE* f, const std::string& path) : f_(f), path_(path) {}

    // Next physical line into `line`; false at end of file or on a refused line
    // (then failed() tells which).
    bool next(std::string& line) {
        if (failed_ || !read_line(f_, line)) {
            line.clear();
            return false;
        }
        ++line_no_;
        if (line.size() > kTextLimit) message("Line too long: \n" + line);
        if (!check_tags(line)) {
            message("\nError " + std::to_string(core().tag_state) + " encountered in file " + path_ +
                    ", at line " + std::to_string(line_no_) + "\nAborting.\n");
            failed_ = true;
            line.clear();
            return false;
        }
        return true;
    }
    bool failed() const { return failed_; }
    bool at_end() const { return at_end_; }
    void mark_end() { at_end_ = true; }

private:
    std::FILE* f_;
    const std::string& path_;
    int line_no_ = 0;
    bool failed_ = false;
    bool at_end_ = false;
};

class CategoryCutter {
public:
    explicit CategoryCutter(AimlReader& reader) : reader_(reader) {}

    // One pass over the current text: the pattern cut, then the template cut.
    // `next` is the line after the current text (empty when none is left).
    Cut process(std::string& current, std::string& next, std::string& rest) {
        convert_tags(current);
        std::string_view end_tag;
        if ((contains(current, "<pattern>") && contains(current, "<that>")) || contains(next, "<that>"))
            end_tag = "</that>";
        else if (contains(current, "<pattern>"))
            end_tag = "</pattern>";
        const bool pattern_whole = !end_tag.empty() && join_until(current, next, end_tag);
        if (reader_.failed()) return Cut::Refused;
        if (pattern_whole) {
            ++patterns_;
            std::size_t e = current.find(end_tag) + end_tag.size();
            rest = current.substr(e);
            current.erase(e);
            replace_first(current, "<pattern>", "");
            replace_first(current, "</pattern>", "");
            write_text(core().unsorted_out.get(), current);
        }
        const bool template_whole = contains(current, "<template>") && join_until(current, next, "</template>");
        if (reader_.failed()) return Cut::Refused;
        if (template_whole) {
            const long pos = core().templates_out_size;
            ++templates_;
            if (templates_ != patterns_) {
                message("Pattern/Template count mismatch\n");
                return Cut::Mismatch;
            }
            current.erase(current.find("</template>") + std::string_view("</template>").size());
            replace_first(current, "<template>", "");
            current.push_back('\n');
            write_template(current);
            write_text(core().unsorted_out.get(), "<tpos=" + std::to_string(pos) + ">\n");
            rest.clear();
        }
        return Cut::Done;
    }

private:
    // Joins following lines onto `current` until it holds `end_tag`. False
    // when the element never closes (end of file, a refused line, or a
    // joined text above the working limit); the element is then dropped.
    bool join_until(std::string& current, std::string& next, std::string_view end_tag) {
        while (!contains(current, end_tag)) {
            if (reader_.at_end() || reader_.failed()) return false;
            if (current.size() + next.size() > kJoinLimit) {
                message("Line too long: \n" + current + next);
                return false;
            }
            current += next;
            convert_tags(current);
            if (!reader_.next(next)) reader_.mark_end();
        }
        return true;
    }

    AimlReader& reader_;
    long patterns_ = 0;
    long templates_ = 0;
};

}  // namespace

bool load_aiml_list(std::FILE* list) {
    message("Loading original ZORVA AIML files:\n\n");
    std::string line;
    while (read_line(list, line)) {
        if (auto nl = line.find('\n'); nl != std::string::npos) line.erase(nl);
        if (!load_aiml_file(line)) return false;
    }
    return true;
}

bool load_aiml_file(const std::string& path) {
    EngineCore& c = core();
    c.tag_state = 0;
    File f = open_file(path, "rb");
    if (!f) {
        message(path + " not found, skipping.");
        return true;
    }
    message("Adding " + path + "...");
    AimlReader reader(f.get(), path);
    CategoryCutter cutter(reader);
    std::string current, next, rest;
    if (!reader.next(current)) {
        if (reader.failed()) return false;
        reader.mark_end();
    }
    while (!reader.at_end()) {
        if (!reader.next(next)) {
            if (reader.failed()) return false;
            break;
        }
        if (cutter.process(current, next, rest) != Cut::Done) return false;
        current = std::move(rest) + next;
        rest.clear();
        next.clear();
    }
    // The last line still waits in the current text.
    next.clear();
    reader.mark_end();
    if (cutter.process(current, next, rest) != Cut::Done) return false;
    write_template("<end of file>\n");
    message("Added.\n");
    return true;
}

bool check_tags(const std::string& line) {
    EngineCore& c = core();
    int& st = c.tag_state;
    static constexpr std::string_view kTags[] = {
        "<zorva>", "<topic", "<category>", "<pattern>", "</pattern>", "<that>",
        "</that>", "<template>", "</template>", "</category>", "</topic>", "</zorva>"};
    const unsigned present = tags_present(line, kTags);
    auto has = [&](std::string_view tag) {
        for (std::size_t i = 0; i < std::size(kTags); ++i)
            if (kTags[i] == tag) return (present >> i) & 1u;
        return 0u;
    };
    auto bits = [&](int b) { return (st & b) == b; };
    if (has("<zorva>")) {
        if (st != 0) return false;
        st += 1;
    }
    if (has("<topic")) {
        if (st != 1) return false;
        st += 2;
    }
    if (has("<category>")) {
        if (st != 1 && st != 3) return false;
        st += 4;
    }
    if (has("<pattern>")) {
        if (!bits(1 | 4)) return false;
        st += 8;
    }
    if (has("</pattern>")) {
        if (!bits(1 | 4 | 8) || c.that_closed || c.template_closed) return false;
        st -= 8;
        c.pattern_closed = true;
    }
    if (has("<that>")) {
        if (!bits(1 | 4) || !c.pattern_closed || c.template_closed) return false;
        st += 16;
    }
    if (has("</that>")) {
        if (!bits(1 | 4 | 16) || !c.pattern_closed || c.template_closed) return false;
        st -= 16;
        c.that_closed = true;
    }
    if (has("<template>")) {
        if (!bits(1 | 4) || !c.pattern_closed) return false;
        st += 32;
    }
    if (has("</template>")) {
        if (!bits(1 | 4 | 32) || !c.pattern_closed) return false;
        st -= 32;
        c.template_closed = true;
    }
    if (has("</category>")) {
        if (!bits(1 | 4) || !c.pattern_closed || !c.template_closed) return false;
        st -= 4;
        c.pattern_closed = c.that_closed = c.template_closed = false;
    }
    if (has("</topic>")) {
        if (st != 3) return false;
        st -= 2;
    }
    if (has("</zorva>")) st -= 1;
    return true;
}

namespace {

const TagRewrite kTagTable[] = {
    {"<getversion/>", "<getvar name=\"version\"/>"},
    {"<set_animagent/>", "<setvar name=\"animagent\">on</setvar>"},
    {"<person/>", "<person><star/></person>"},
    {"<person2/>", "<person2><star/></person2>"},
    {"<personf/>", "<personf><star/></personf>"},
    {"<setname/>", "<setvar name=\"name\"/><star/></setvar>"},
    {"<birthday/>", "<getvar name=\"botbirthday\"/>"},
    {"<birthplace/>", "<getvar name=\"botbirthplace\"/>"},
    {"<botasmter/>", "<getvar name=\"botasmter\"/>"},
    {"<botmaster/>", "<getvar name=\"botmaster\"/>"},
    {"<boyfriend/>", "<getvar name=\"botboyfriend\"/>"},
    {"<favorite_band/>", "<getvar name=\"botband\"/>"},
    {"<favorite_book/>", "<getvar name=\"botbook\"/>"},
    {"<favorite_color/>", "<getvar name=\"botcolor\"/>"},
    {"<favorite_food/>", "<getvar name=\"botfood\"/>"},
    {"<favorite_movie/>", "<getvar name=\"botmovie\"/>"},
    {"<favorite_song/>", "<getvar name=\"botsong\"/>"},
    {"<for_fun/>", "<getvar name=\"botfun\"/>"},
    {"<friends/>", "<getvar name=\"botfriends\"/>"},
    {"<gender/>", "<getvar name=\"botgender\"/>"},
    {"<getname/>", "<getvar name=\"name\"/>"},
    {"<get_gender/>", "<getvar name=\"gender\"/>"},
    {"<getsize/>", "<getvar name=\"botsize\"/>"},
    {"<gettopic/>", "<getvar name=\"topic\"/>"},
    {"<girlfriend/>", "<getvar name=\"botgirlfriend\"/>"},
    {"<location/>", "<getvar name=\"botlocation\"/>"},
    {"<look_like/>", "<getvar name=\"botlooks\"/>"},
    {"<name/>", "<getvar name=\"botname\"/>"},
    {"<kind_music/>", "<getvar name=\"botmusic\"/>"},
    {"<question/>", "<getvar name=\"question\"/>"},
    {"<sign/>", "<getvar name=\"botsign\"/>"},
    {"<talk_about/>", "<getvar name=\"bottalk\"/>"},
    {"<they/>", "<getvar name=\"they\"/>"},
    {"<wear/>", "<getvar name=\"botwear\"/>"},
    {"<setname>", "<setvar name=\"name\">"},
    {"</setname>", "</setvar>"},
    {"<settopic>", "<setvar name=\"topic\">"},
    {"</settopic>", "</setvar>"},
    {"<set_female/>", "<setvar name=\"gender\">she</setvar>"},
    {"<set_male/>", "<setvar name=\"gender\">he</setvar>"},
};

// Replaces the first `old_text` at or after `from`; returns where it was.
std::size_t replace_from(std::string& text, std::size_t from, std::string_view old_text,
                         std::string_view new_text) {
    std::size_t p = text.find(old_text, from);
    if (p != std::string::npos) text.replace(p, old_text.size(), new_text);
    return p;
}

}  // namespace

std::span<const TagRewrite> tag_table() { return kTagTable; }

// Old tags hold a single '<' (their first character), so they never overlap,
// and no new form holds or begins an old tag; one left-to-right pass
// therefore gives what replacing every occurrence row by row in table order
// gives, without rescanning the text once per row.
void rewrite_old_tags(std::string& text) {
    std::size_t p = text.find('<');
    if (p == std::string::npos) return;
    // Rows by the character after '<', in table order.
    static const auto by_second = [] {
        std::array<std::vector<const TagRewrite*>, 256> rows;
        for (const TagRewrite& row : kTagTable) rows[static_cast<unsigned char>(row.old_tag[1])].push_back(&row);
        return rows;
    }();
    std::string out(text, 0, p);
    out.reserve(text.size() + 64);
    while (p < text.size()) {
        const TagRewrite* hit = nullptr;
        if (p + 1 < text.size()) {
            for (const TagRewrite* row : by_second[static_cast<unsigned char>(text[p + 1])]) {
                if (text.compare(p, row->old_tag.size(), row->old_tag) == 0) {
                    hit = row;
                    break;
                }
            }
        }
        std::size_t next;
        if (hit) {
            out += hit->new_form;
            next = p + hit->old_tag.size();
        } else {
            out.push_back('<');
            next = p + 1;
        }
        p = text.find('<', next);
        if (p == std::string::npos) p = text.size();
        out.append(text, next, p - next);
    }
    text = std::move(out);
}

void convert_tags(std::string& text) {
    // Most texts hold none of the tags the removal and <get_/<set_/<sr/>
    // steps look for, and the table never produces them: skip those steps.
    static constexpr std::string_view kRare[] = {"<zorva>", "<category>", "</category>", "</zorva>", "<topic",
                                                 "</topic>", "<get_", "<set_", "<sr/>"};
    if (tags_present(text, kRare) == 0) {
        rewrite_old_tags(text);
        std::erase(text, '\n');
        return;
    }
    replace_first(text, "<zorva>", "");
    replace_first(text, "<category>", "");
    replace_first(text, "</category>", "");
    replace_first(text, "</zorva>", "");
    remove_span(text, "<topic", ">");
    replace_first(text, "</topic>", "");
    rewrite_old_tags(text);

    const std::string_view getvar = "<getvar name=\"";
    for (std::size_t p; (p = text.find("<get_")) != std::string::npos;) {
        text.replace(p, 5, getvar);
        replace_from(text, p + getvar.size(), "/>", "\"/>");
    }

    const std::string_view setvar = "<setvar name=\"";
    for (std::size_t p; (p = text.find("<set_")) != std::string::npos;) {
        std::size_t close = text.find('>', p + 5);
        std::string name = close == std::string::npos ? std::string() : text.substr(p + 5, close - p - 4);
        text.replace(p, 5, setvar);
        replace_from(text, p + setvar.size(), ">", "\">");
        replace_from(text, p, "</set_", "</set");
        if (!name.empty()) replace_from(text, p, name, "var>");
    }

    replace_all(text, "<sr/>", "<srai><star/></srai>");
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != '\n') out.push_back(ch);
    text = std::move(out);
}

void strip_markup(std::string& text) {
    remove_span(text, "<a href=", ">");
    replace_first(text, "</a>", "");
    remove_span(text, "<A HREF=", ">");
    replace_first(text, "</A>", "");
    replace_all(text, "<br>", "\n");
    replace_all(text, "<BR>", "\n");
    replace_first(text, "<ul>", "");
    replace_all(text, "<li>", "");
    replace_all(text, "</li>", "\n");
    replace_first(text, "</ul>", "");
    remove_span(text, "<APPLET", "</APPLET>");
    remove_span(text, "<applet", "</applet>");
    replace_first(text, "&lt;", "<");
    replace_first(text, "&gt;", ">");
}

}  // namespace velwin
