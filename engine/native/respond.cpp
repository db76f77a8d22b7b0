// The reply operation: normalise a line, answer it sentence by sentence,
// log each exchange and tidy the joined reply.
#include "engine_core.h"
#include "evaluator.h"
#include "file_watch.h"
#include "reply_bounds.h"

#include <algorithm>

namespace velwin {

namespace {

// What a conversation log record holds besides the sentence and the reply.
std::size_t record_frame_size() {
    std::size_t size = 64;  // time stamp, labels, line breaks
    for (const char* name : {"name", "age", "personality", "gender", "location", "ip"})
        if (std::optional<std::string> v = var_get(name)) size += v->size();
        else size += 8;
    return size;
}

}  // namespace

bool native_respond(const std::string& line, std::string& reply) {
    EngineCore& c = core();
    ReplyBounds bounds;
    // The files the reply reads are checked for changes once for all of it.
    CheckRound checks;
    try {
        const std::time_t now = std::time(nullptr);
        std::string text = line.substr(0, kReplyLineLimit);
        if (line.size() > kReplyLineLimit)
            note_cut("a line of more than " + std::to_string(kReplyLineLimit) + " characters, the rest not answered");
        substitute(c.substitute.get(), text);
        // '?' and '!' end sentences as '.' does; line breaks go.
        std::size_t kept = 0;
        for (char ch : text) {
            if (ch == '\n' || ch == '\r') continue;
            text[kept++] = ch == '?' || ch == '!' ? '.' : ch;
        }
        text.resize(kept);
        if (text.size() < 2 || text[text.size() - 2] != '.') text.push_back('.');

        std::string joined;
        std::string sentence;
        std::size_t cursor = 0;
        while (text.find('.', cursor) != std::string::npos) {
            while (cursor < text.size() && text[cursor] == ' ') ++cursor;
            std::size_t dot = text.find('.', cursor);
            sentence.assign(text, cursor, dot - cursor);
            cursor = dot + 1;
            if (sentence.empty()) continue;
            // Past a bound the sentences left are not answered.
            if (!reply_match()) break;
            keep_word_chars(sentence);
            set_current_input(sentence);
            const std::string answer = answer_sentence(sentence);
            if (!reply_fits(joined.size() + answer.size() + 2)) break;
            joined += answer;
            // A record holds the reply so far: bounded, or a long line would
            // write a log in the square of its length.
            if (c.settings.logging && c.conversation_log && !reply_writes_stopped() &&
                reply_write(sentence.size() + joined.size() + record_frame_size()))
                log_exchange(sentence, joined, now);
            joined += "  ";
            if (reply_cut()) break;
        }
        joined += "<br>";
        clean_reply(joined);
        c.reply_text = std::move(joined);
        reply = c.reply_text;
        return true;
    } catch (const std::exception& e) {
        error_message(std::string("Reply failed: ") + e.what() + "\n");
        return false;
    }
}

}  // namespace velwin
