// The reply operation: normalise a line, answer it sentence by sentence,
// log each exchange and tidy the joined reply.
#include "engine_core.h"
#include "evaluator.h"

#include <algorithm>

namespace velwin {

bool engine_respond(const std::string& line, std::string& reply) {
    EngineCore& c = core();
    try {
        const std::time_t now = std::time(nullptr);
        std::string text = line;
        // Substitutions run while question and exclamation marks are still in the text; afterwards
        // the period is the one mark that ends a sentence.
        substitute(c.substitute.get(), text);
        std::replace(text.begin(), text.end(), '?', '.');
        std::replace(text.begin(), text.end(), '!', '.');
        std::erase_if(text, [](char ch) { return ch == '\n' || ch == '\r'; });
        if (text.size() < 2 || text[text.size() - 2] != '.') text.push_back('.');

        std::string joined;
        std::size_t cursor = 0;
        while (text.find('.', cursor) != std::string::npos) {
            while (cursor < text.size() && text[cursor] == ' ') ++cursor;
            // The loop condition found a period at or after cursor, and skipping spaces cannot
            // pass it, so dot is valid. "HI. YOU?" gives "HI", then "YOU".
            std::size_t dot = text.find('.', cursor);
            std::string sentence = text.substr(cursor, dot - cursor);
            cursor = dot + 1;
            if (sentence.empty()) continue;
            keep_word_chars(sentence);
            set_current_input(sentence);
            joined += answer_sentence(sentence);
            // The log receives the answers joined so far, not just this sentence's, all under the
            // same time.
            if (c.settings.logging) log_exchange(sentence, joined, now);
            joined += "  ";
        }
        c.reply_text = joined + "<br>";
        clean_reply(c.reply_text);
        // Set only after the steps above succeeded; when one throws, the caller's text stays as it
        // was.
        reply = c.reply_text;
        return true;
    } catch (const std::exception& e) {
        error_message(std::string("Reply failed: ") + e.what() + "\n");
        return false;
    }
}

}  // namespace velwin
