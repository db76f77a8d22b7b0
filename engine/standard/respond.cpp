// The standard mode's reply: the line normalised with the substitutions,
// split into sentences, each matched in the graph with the previous reply's
// last sentence and the topic, and its template evaluated.
#include "engine_core.h"
#include "reply_bounds.h"
#include "standard.h"
#include "unicode.h"

#include <algorithm>
#include <functional>

namespace velwin::standard {

namespace {

// Reductions followed one inside another; past it the deepest one answers
// empty and the chain goes on with what it has.
constexpr std::size_t kSraiDepthLimit = 500;
// Steps of the graph searches of one reply, reductions included (each a
// node tried at a position).
constexpr std::size_t kMatchStepLimit = 1000000;
std::size_t steps_left = kMatchStepLimit;

// The inputs of the reductions in progress, to tell a loop; each with its
// hash, so a deep chain of long inputs costs one comparison a level.
struct ChainEntry {
    std::size_t hash;
    const std::vector<uni::Word>* input;  // alive while its reduction is answered
    std::string topic;                    // the topic's words (it may change meanwhile)
};

bool same_words(const std::vector<uni::Word>& a, const std::vector<uni::Word>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const uni::Word& x, const uni::Word& y) { return x.folded == y.folded; });
}
std::vector<ChainEntry>& chain() {
    static std::vector<ChainEntry> c;
    return c;
}

// A learned category answers its own chatter, and <learnf>'s everyone.
bool accept_learned(std::uint32_t& templ, void* ctx) {
    if (templ < kLearnedBase) return true;
    const State& st = state();
    const auto& owners = st.learned[templ - kLearnedBase].by_owner;
    const std::string& owner = *static_cast<const std::string*>(ctx);
    const std::uint32_t* everyone = nullptr;
    for (const auto& [who, t] : owners) {
        if (who == owner) {
            templ = t;
            return true;
        }
        if (who == kEveryone) everyone = &t;
    }
    if (!everyone) return false;
    templ = *everyone;
    return true;
}

// One note per reply when a loop or the depth limit ends a chain.
bool chain_noted = false;

}  // namespace

std::string session_key_now() {
    const Session* s = core().sessions.active;
    return s ? s->key : std::string();
}

History& current_history() {
    State& st = state();
    static const std::string nobody;
    const Session* s = core().sessions.active;
    const std::string& key = s ? s->key : nobody;
    // Asked for several times a sentence: the chatter's history is kept at hand.
    if (!st.history_at_hand || st.history_key != key) {
        if (st.histories.size() > 4096 && !st.histories.count(key)) st.forget_histories();
        st.history_at_hand = &st.histories[key];
        st.history_key = key;
    }
    History& h = *st.history_at_hand;
    // A chatter back from disk brings the previous reply along.
    if (h.replies.empty() && !core().previous_reply.empty()) h.replies.emplace_front(core().previous_reply);
    return h;
}

const std::vector<std::string>& Reply::sentences() const {
    if (!cut_) {
        sentences_ = split_sentences(text_, true);
        cut_ = true;
    }
    return sentences_;
}

std::vector<std::string> split_sentences(std::string_view text, bool keep_ends) {
    std::vector<std::string> out;
    std::size_t start = 0;  // where the sentence in progress begins
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const auto b = static_cast<unsigned char>(text[pos]);
        bool end;
        if (b < 0x80) {
            ++pos;
            end = b == '.' || b == '!' || b == '?' || b == '\n';
        } else {
            const char32_t c = uni::next(text, pos);
            end = c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF0E;
        }
        if (!end) continue;
        std::size_t stop = at;
        if (keep_ends && b != '\n') {
            // "Wait..." and "What?!" keep all their marks.
            if (!out.empty() && uni::collapse_spaces(text.substr(start, at - start)).empty()) {
                out.back().append(text.substr(at, pos - at));
                start = pos;
                continue;
            }
            stop = pos;
        }
        std::string s = uni::collapse_spaces(text.substr(start, stop - start));
        if (!s.empty()) out.push_back(std::move(s));
        start = pos;
    }
    std::string s = uni::collapse_spaces(text.substr(start));
    if (!s.empty()) out.push_back(std::move(s));
    return out;
}

std::vector<std::string> normalise(std::string_view text) {
    std::vector<std::string> out;
    for (auto& w : uni::split_words(text, false)) out.push_back(std::move(w.folded));
    return out;
}

namespace {

// The words of the previous reply's last sentence or of the topic, and
// their ids, made again only when the text or the words of the graph change.
const WordsAtHand& words_at_hand(WordsAtHand& held, const std::string& text, bool topic) {
    const Graph& g = state().graph;
    if (held.valid && held.text == text && held.graph_words == g.words()) return held;
    held.text = text;
    held.words = uni::split_words(text, false);
    // An unset topic reads "*" in some sets' files; either way it is no topic.
    if (topic && (text == "*" || text == "unknown")) held.words.clear();
    held.ids.clear();
    for (const auto& w : held.words) held.ids.push_back(g.lookup(w.folded));
    held.graph_words = g.words();
    held.valid = true;
    return held;
}

// A text from its first word to the end of its last, as a wildcard that
// took all of its words gives it.
std::string words_text(std::string_view text) {
    std::size_t begin = std::string_view::npos, end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (uni::is_word(uni::next(text, pos))) {
            if (begin == std::string_view::npos) begin = at;
            end = pos;
        }
    }
    return begin == std::string_view::npos ? std::string() : std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string answer(std::string_view sentence) { return answer(sentence, uni::split_words(sentence, false)); }

std::string answer(std::string_view sentence, const std::vector<uni::Word>& input_words) {
    State& st = state();
    if (!reply_match()) return {};
    if (chain().size() >= kSraiDepthLimit) {
        if (!chain_noted) error_message("<srai> reductions nested deeper than " + std::to_string(kSraiDepthLimit) + "; the deepest answers empty\n");
        chain_noted = true;
        return {};
    }
    if (input_words.empty()) return {};
    History& h = current_history();
    static const std::string no_that;
    // The previous reply's last sentence, cut out only when it is needed.
    const Reply* previous = h.replies.empty() ? nullptr : &h.replies.front();
    auto that_of = [](const Reply* r) -> const std::string& {
        if (!r || r->sentences().empty()) return no_that;
        return r->sentences().back();
    };
    // Used only until the template is evaluated, which may change it.
    const std::string* topic_value = predicate_find("topic");
    const WordsAtHand& topic = words_at_hand(st.topic_at_hand, topic_value ? *topic_value : no_that, true);
    const auto& topic_words = topic.words;

    // A reduction that comes back to an input in progress (the same words
    // under the same topic) is a loop.
    std::string topic_key;
    for (const auto& w : topic_words) (topic_key += w.folded) += ' ';
    std::size_t hash = std::hash<std::string>{}(topic_key);
    for (const auto& w : input_words) hash = (hash ^ std::hash<std::string_view>{}(w.folded)) * 0x100000001b3ULL;
    if (std::any_of(chain().begin(), chain().end(), [&](const ChainEntry& e) {
            return e.hash == hash && e.topic == topic_key && same_words(*e.input, input_words);
        })) {
        if (!chain_noted) error_message("a <srai> loop: \"" + std::string(sentence) + "\" reduces to itself; it answers empty there\n");
        chain_noted = true;
        return {};
    }

    // The path and the texts are needed only until the search ends; the
    // that and the topic join them only when the search needs them.
    static std::vector<WordId> path;
    static std::vector<std::string_view> texts;
    path.clear();
    texts.clear();
    for (const auto& w : input_words) {
        path.push_back(st.graph.lookup(w.folded));
        texts.push_back(w.folded);
    }
    path.push_back(kThatMark);
    texts.emplace_back();
    struct Tail {
        const Reply* previous;
        const WordsAtHand& topic;
        const std::string& (*that_of)(const Reply*);
        const WordsAtHand* that = nullptr;
    } tail{previous, topic, that_of};
    auto fill = [](std::vector<WordId>& path, std::vector<std::string_view>& texts, bool words, void* ctx) {
        Tail& t = *static_cast<Tail*>(ctx);
        static const WordsAtHand whole;  // one token that only a wildcard takes
        t.that = words ? &words_at_hand(state().that_at_hand, t.that_of(t.previous), false) : nullptr;
        for (const WordsAtHand* part : {words ? t.that : &whole, &t.topic}) {
            if (part == &t.topic) {
                path.push_back(kTopicMark);
                texts.emplace_back();
            }
            path.insert(path.end(), part->ids.begin(), part->ids.end());
            for (const auto& w : part->words) texts.push_back(w.folded);
            if (part->words.empty()) {
                path.push_back(kNothing);
                texts.emplace_back();
            }
        }
    };

    static MatchResult m;  // read before the template is evaluated
    bool exhausted = false;
    std::string owner;
    const bool learned = !st.learned.empty();
    if (learned) owner = session_key_now();
    if (!st.graph.match(path, texts, m, steps_left, exhausted, learned ? accept_learned : nullptr, &owner,
                        PathTail{fill, &tail})) {
        if (exhausted) cut_reply("matching took too long (at a sentence of " + std::to_string(input_words.size()) + " words)");
        return {};
    }

    MatchContext ctx;
    auto text_of = [](const std::vector<uni::Word>& words, std::string_view src, std::uint32_t b, std::uint32_t e) {
        if (words.empty() || b >= e || e > words.size()) return std::string();
        return std::string(src.substr(words[b].begin, words[e - 1].end - words[b].begin));
    };
    const std::uint32_t that_start = m.that_at + 1, topic_start = m.topic_at + 1;
    for (const Capture& c : m.captures) {
        switch (c.part) {
            case Part::Input: ctx.stars.push_back(text_of(input_words, sentence, c.begin, c.end)); break;
            case Part::That:
                if (c.end == kWhole) ctx.thatstars.push_back(words_text(that_of(previous)));
                else ctx.thatstars.push_back(text_of(tail.that->words, tail.that->text, c.begin - that_start, c.end - that_start));
                break;
            case Part::Topic:
                if (c.end == kWhole) ctx.topicstars.push_back(text_of(topic_words, topic.text, 0, static_cast<std::uint32_t>(topic_words.size())));
                else ctx.topicstars.push_back(text_of(topic_words, topic.text, c.begin - topic_start, c.end - topic_start));
                break;
        }
    }
    chain().push_back(ChainEntry{hash, &input_words, std::move(topic_key)});
    std::string out;
    try {
        out = evaluate(m.templ, ctx);
    } catch (...) {
        chain().pop_back();
        throw;
    }
    chain().pop_back();
    return out;
}

bool respond(const std::string& line, std::string& reply) {
    EngineCore& c = core();
    ReplyBounds bounds;
    try {
        const std::time_t now = std::time(nullptr);
        std::string text = uni::valid_utf8(std::string_view(line).substr(0, kReplyLineLimit));
        if (line.size() > kReplyLineLimit)
            note_cut("a line of more than " + std::to_string(kReplyLineLimit) + " characters, the rest not answered");
        chain().clear();
        chain_noted = false;
        steps_left = kMatchStepLimit;
        History& h = current_history();
        std::string request = text;  // its white space tidied when it is asked for
        text = state().substitutions.apply(text);
        std::string joined;
        for (const std::string& sentence : split_sentences(text)) {
            const auto words = uni::split_words(sentence, false);
            if (words.empty()) continue;
            if (reply_cut()) break;
            h.inputs.push_front(sentence);
            if (h.inputs.size() > kHistoryLength) h.inputs.pop_back();
            std::string answer_text = answer(sentence, words);  // tidy: one space between words
            if (!reply_fits(joined.size() + answer_text.size() + 1)) break;
            if (!answer_text.empty()) {
                if (!joined.empty()) joined += ' ';
                joined += answer_text;
            }
            if (c.settings.logging && c.conversation_log && !reply_writes_stopped() &&
                reply_write(sentence.size() + joined.size() + 256))
                log_exchange(sentence, answer_text, now);
        }
        History& after = current_history();  // the chatter may have been cut loose by a session switch
        // Kept once answered: <request index="1"/> is the line before this one.
        after.requests.push_front(std::move(request));
        if (after.requests.size() > kHistoryLength) after.requests.pop_back();
        after.replies.emplace_front(joined);
        if (after.replies.size() > kHistoryLength) after.replies.pop_back();
        after.responses.push_front(joined);
        if (after.responses.size() > kHistoryLength) after.responses.pop_back();
        c.previous_reply = joined;
        reply = std::move(joined);
        return true;
    } catch (const std::exception& e) {
        error_message(std::string("Reply failed: ") + e.what() + "\n");
        return false;
    }
}

}  // namespace velwin::standard
