// The process-wide chat engine core: its state and the routines that work on it.
//
// In the native dialect everything here is single-byte text (Windows-1252
// bytes in std::string); in the standard mode the same strings hold UTF-8.
// The core lives from its first start-up to the end of the process and is
// shared by every engine object; it is not thread-safe: callers make all
// calls from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velwin {

// Texts above this many characters are the core's working limit.
inline constexpr std::size_t kTextLimit = 16385;

// A stdio stream that closes itself.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept;
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` after turning every '\' into '/' (personalities made on Windows).
File open_file(const std::string& path, const char* mode);
bool path_exists(const std::string& path);
std::string native_path(std::string path);

// Reads one line including its '\n' (a "\r\n" ending reads as "\n"; the last
// line may lack it). Returns false at end of file with nothing read.
// `raw_bytes` receives the bytes taken from the file (for positions).
bool read_line(std::FILE* f, std::string& line, std::size_t* raw_bytes = nullptr);

struct Variable {
    std::string name;   // stored lower-case
    std::string value;  // case kept
    bool starred = false;
};

// Settings taken from the init file.
struct InitSettings {
    std::string aimlfile, logfile, datafile, personfile, person2file, personffile,
        substitutefile, patternfile, templatefile, unsortedfile, gossipfile, errorfile;
    bool logging = false;
    bool log_error = false;
    // Per-chatter sessions; off unless the init file turns them on.
    bool sessions = false;
    std::string sessionfolder = "log\\sessions";
    std::size_t sessioncache = 100;  // sessions kept in memory
    // "aimlmode=standard": AIML 1.0.1 answered as the standard says, UTF-8
    // text, everything in memory and no work files.
    bool standard = false;
    std::string genderfile;  // the standard mode's <gender> table
    std::size_t sessiondays = 0;     // age limit of session files in days; 0 keeps them all
};

// One chatter's own variables and previous reply. Variables not set here
// read through to the shared table, so a new chatter starts from it.
struct Session {
    std::string key;  // lower-cased user name, UTF-8
    std::vector<Variable> variables;
    std::string previous_reply;
    std::string file;  // where it is kept; empty when it cannot be kept
    bool dirty = false;
};

struct SessionStore {
    std::list<Session> cache;  // most recently used first
    std::unordered_map<std::string, std::list<Session>::iterator> by_key;
    // The chatter the core works for; null means nobody in particular: the
    // shared table and previous reply are used as they are.
    Session* active = nullptr;
    std::string shared_previous_reply;  // kept here while a chatter is active
    std::string folder;                 // absolute, fixed at start-up
};

// Pseudo-random generator with values 0 to 32,767.
struct Random {
    std::uint32_t seed = 1;
    int next() {
        seed = seed * 214013u + 2531011u;
        return static_cast<int>((seed >> 16) & 0x7fff);
    }
};

inline constexpr int kGroupCount = 27;  // 'A'..'Z' and the other group
inline constexpr int kOtherGroup = 26;

class PatternIndex;  // pattern_index.h

struct EngineCore {
    // Buffers of the matcher and evaluator.
    std::string capture;         // text the last match's wildcard covered
    std::string previous_reply;  // last evaluated template
    std::string best_pattern;
    std::string reply_text;

    std::vector<Variable> variables;  // creation order
    InitSettings settings;

    // Where progress and error messages go when no error log takes them.
    // Owned here; null means messages are dropped. initialize points it at
    // "errors.txt"; the host's own standard output is never touched.
    File message_out;
    unsigned message_out_generation = 0;  // raised each time it is repointed

    File error_log;         // append
    File conversation_log;  // append
    File gossip;            // append
    File person, person2, personf, substitute;  // read
    File patterns, templates;                   // work files, read

    std::array<long, kGroupCount> letter_index{};
    // Built from the open pattern work file on first need and whenever that
    // file changes; dropped when the work files are reopened.
    std::shared_ptr<PatternIndex> pattern_index;
    Random random;
    SessionStore sessions;

    // Loader state: category marks live for the whole core, the tag state
    // and counters for one file.
    bool pattern_closed = false;
    bool that_closed = false;
    bool template_closed = false;
    int tag_state = 0;
    File unsorted_out;   // only while the work files are built
    File templates_out;  // only while the work files are built
    long templates_out_size = 0;  // bytes written to templates_out so far
};

// The one core of the process.
EngineCore& core();

// ---- shared text operations (all in place) ----
bool replace_first(std::string& text, std::string_view old_text, std::string_view new_text);
// Same result as repeating replace_first from the start until it finds nothing.
void replace_all(std::string& text, std::string_view old_text, std::string_view new_text);
void remove_span(std::string& text, std::string_view start, std::string_view end);
std::optional<std::size_t> find_last(std::string_view text, std::string_view s);
void to_upper(std::string& text);
void to_lower(std::string& text);
void trim(std::string& text);
void keep_word_chars(std::string& text);

// ---- start-up, variables, substitution, outputs ----
// Start-up of the dialect the init file asks for (engine/mode).
bool engine_start(const std::string& init_path);
// What both dialects do first: read the init file and open the logs.
bool start_common(const std::string& init_path);
// The native dialect's part of the start-up (engine/native).
bool native_start();
// Points the message output at `path`, truncated; returns the stream or null.
std::FILE* redirect_messages(const std::string& path);
int var_set(std::string_view name, std::string_view value);  // 1 plain, 2 starred
std::optional<std::string> var_get(std::string_view name,
                                   std::optional<std::string_view> fallback = std::nullopt);
// The value var_get would give without a fallback, not copied: valid until
// the variables next change.
const std::string* var_find(std::string_view name);
void load_vars(const std::string& path);
void save_vars(const std::string& path);
// One pass of a substitution file over `text`; does nothing when `file` is null.
void substitute(std::FILE* file, std::string& text);
void message(std::string_view text);
void error_message(std::string_view text);
void log_exchange(const std::string& sentence, const std::string& reply, std::time_t when);

// ---- per-chatter sessions ----
// The session key of a user name: lower-cased, as UTF-8.
std::string session_key(std::u16string_view name);
// What writing the user name does: without sessions it sets "name"; with
// them it switches to that chatter and sets "name" only for a new one.
// `name` is the single-byte form of the same name.
void set_user_name(std::u16string_view wide, std::string_view name);
// Makes `key` the current chatter (an empty key: nobody); true when the
// session is new, neither in memory nor on disk.
bool session_switch(const std::string& key);
// Writes the current chatter's session if it changed since it was written.
void session_save();
// Writes every changed session and forgets them all.
void sessions_close();
// A file name free of path characters. Short keys map one to one; a long
// key is cut and hashed, and its file holds the key to tell it apart.
std::string session_file_name(std::string_view key);

// ---- AIML loader and converter ----
bool load_aiml_list(std::FILE* list);
bool load_aiml_file(const std::string& path);
bool check_tags(const std::string& line);
// The old tags and the forms they are rewritten to, in the order applied.
struct TagRewrite {
    std::string_view old_tag;
    std::string_view new_form;
};
std::span<const TagRewrite> tag_table();
// Step of convert_tags that rewrites every old tag of the table.
void rewrite_old_tags(std::string& text);
void convert_tags(std::string& text);
void strip_markup(std::string& text);

// ---- pattern index ----
bool build_work_files(std::FILE* list);
void index_work_files();
long group_start(char c);
int group_of(char c);  // 0..25 for 'A'..'Z', else kOtherGroup

// ---- reply pipeline (matcher and evaluator) ----
// The whole reply operation for one line; false when the engine failed
// while working on it (the reply is then not usable).
bool engine_respond(const std::string& text, std::string& reply);
bool native_respond(const std::string& text, std::string& reply);
// Matches one normalised sentence and evaluates the winning template.
std::string answer_sentence(const std::string& sentence);
bool wild_match(std::string_view input, std::string_view pattern, bool capture);
void evaluate_template(std::string& text);
void expand_random(std::string& text);
void clean_reply(std::string& text);

}  // namespace velwin
