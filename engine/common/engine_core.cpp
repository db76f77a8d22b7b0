// Engine start-up, the variable store, substitution and the engine's outputs.
#include "engine_core.h"
#include "session_retention.h"

#include <cstring>
#include <filesystem>

namespace velwin {

EngineCore& core() {
    static EngineCore instance;
    return instance;
}

void message(std::string_view text) {
    std::FILE* out = core().message_out.get();
    if (!out) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void error_message(std::string_view text) {
    EngineCore& c = core();
    if (c.settings.log_error && c.error_log) {
        std::fwrite(text.data(), 1, text.size(), c.error_log.get());
        std::fflush(c.error_log.get());
    } else {
        message(text);
    }
}

std::FILE* redirect_messages(const std::string& path) {
    EngineCore& c = core();
    c.message_out = open_file(path, "wb");
    ++c.message_out_generation;
    return c.message_out.get();
}

// ---------------------------------------------------------------- init file

namespace {

void apply_init_line(std::string line, InitSettings& s) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::string packed;
    for (char ch : line)
        if (ch != ' ' && ch != '\n' && ch != '\r') packed.push_back(ch);
    std::size_t eq = packed.find('=');
    if (eq == std::string::npos) return;
    const std::string value = packed.substr(eq + 1);
    // Every setting whose name occurs in the line takes the value.
    struct Named {
        const char* name;
        std::string* field;
    };
    const Named files[] = {
        {"aimlfile", &s.aimlfile},         {"logfile", &s.logfile},
        {"datafile", &s.datafile},         {"personfile", &s.personfile},
        {"person2file", &s.person2file},   {"personffile", &s.personffile},
        {"substitutefile", &s.substitutefile}, {"patternfile", &s.patternfile},
        {"templatefile", &s.templatefile}, {"unsortedfile", &s.unsortedfile},
        {"gossipfile", &s.gossipfile},     {"errorfile", &s.errorfile},
    };
    for (const Named& n : files)
        if (packed.find(n.name) != std::string::npos) *n.field = value;
    auto yes = [&] { return !value.empty() && (value[0] == 'y' || value[0] == 'Y' || value[0] == '1'); };
    if (packed.find("logging") != std::string::npos) s.logging = yes();
    if (packed.find("log_error") != std::string::npos) s.log_error = yes();
    // The session settings are matched as whole keys, so that older init
    // files whose paths happen to hold these words keep their meaning.
    const std::string key = packed.substr(0, eq);
    if (key == "sessions") s.sessions = yes();
    // Whole keys too: a new key must not take the value of a line that
    // merely mentions it in a path.
    if (key == "aimlmode") s.standard = value == "standard";
    if (key == "genderfile") s.genderfile = value;
    if (key == "sessionfolder" && !value.empty()) s.sessionfolder = value;
    apply_session_days(key, value, s);
    if (key == "sessioncache") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (!value.empty() && *end == '\0' && n >= 1 && n <= 100000) s.sessioncache = n;
    }
}

void reset_streams(EngineCore& c) {
    c.error_log.reset();
    c.conversation_log.reset();
    c.gossip.reset();
    c.person.reset();
    c.person2.reset();
    c.personf.reset();
    c.substitute.reset();
    c.patterns.reset();
    c.templates.reset();
    c.unsorted_out.reset();
    c.templates_out.reset();
    c.pattern_index.reset();
}

}  // namespace

bool start_common(const std::string& init_path) {
    EngineCore& c = core();
    sessions_close();  // they belong to the table about to be emptied
    c.capture.clear();
    c.previous_reply.clear();
    c.best_pattern.clear();
    c.reply_text.clear();
    c.variables.clear();
    c.random.seed = static_cast<std::uint32_t>(std::time(nullptr));

    File init = open_file(init_path, "rb");
    if (!init) {
        message("Init file not found - " + init_path + " aborting\n");
        return false;
    }
    // Sessions belong to the init file that asks for them: unlike the other
    // settings they do not carry over from an earlier start-up.
    {
        const InitSettings defaults;
        c.settings.sessions = defaults.sessions;
        c.settings.sessionfolder = defaults.sessionfolder;
        c.settings.sessioncache = defaults.sessioncache;
        c.settings.standard = defaults.standard;
        c.settings.genderfile = defaults.genderfile;
        c.settings.sessiondays = defaults.sessiondays;
    }
    c.sessions.folder.clear();
    std::string line;
    while (read_line(init.get(), line)) apply_init_line(line, c.settings);
    init.reset();
    if (c.settings.sessions) {
        // Fixed now: the host may change its current folder later.
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::absolute(native_path(c.settings.sessionfolder), ec);
        c.sessions.folder = ec ? native_path(c.settings.sessionfolder) : folder.string();
        sweep_sessions(std::time(nullptr));
    }

    reset_streams(c);
    const InitSettings& s = c.settings;
    if (s.log_error) {
        c.error_log = open_file(s.errorfile, "ab");
        if (!c.error_log) message("Error opening errorfile\n");
    }
    if (s.logging) {
        c.conversation_log = open_file(s.logfile, "ab");
        if (!c.conversation_log && c.error_log) {
            std::fputs("Error opening logfile\n", c.error_log.get());
            std::fflush(c.error_log.get());
        }
    }
    c.gossip = open_file(s.gossipfile, "ab");
    return true;
}

// ---------------------------------------------------------------- variables

namespace {

Variable* find_var(std::vector<Variable>& table, const std::string& key) {
    for (Variable& v : table)
        if (v.name == key) return &v;
    return nullptr;
}

// The bot's own variables ("botname" and the like) are shared by every chatter.
bool is_shared_name(const std::string& key) { return key.rfind("bot", 0) == 0; }

// The current chatter's session when `key` belongs to it, else null.
Session* session_for(const std::string& key) {
    Session* s = core().sessions.active;
    return s && !is_shared_name(key) ? s : nullptr;
}

}  // namespace

int var_set(std::string_view name, std::string_view value) {
    std::string key(name);
    to_lower(key);
    EngineCore& c = core();
    std::vector<Variable>* table = &c.variables;
    bool starred_before = false;
    bool known = false;
    if (Session* s = session_for(key)) {
        s->dirty = true;
        if (Variable* own = find_var(s->variables, key)) {
            own->value.assign(value);
            return own->starred ? 2 : 1;
        }
        // The chatter's first write of a shared variable: same mark, own value.
        if (const Variable* shared = find_var(c.variables, key)) {
            known = true;
            starred_before = shared->starred;
        }
        table = &s->variables;
    } else if (Variable* v = find_var(c.variables, key)) {
        v->value.assign(value);
        return v->starred ? 2 : 1;
    }
    Variable v;
    v.name = std::move(key);
    if (known) {
        v.starred = starred_before;
        v.value.assign(value);
    } else if (!value.empty() && value.front() == '*' && !c.settings.standard) {
        v.starred = true;
        v.value.assign(value.substr(1));
    } else {
        v.value.assign(value);
    }
    const int kind = v.starred ? 2 : 1;
    table->push_back(std::move(v));
    return kind;
}

namespace {

const std::string* find_value(const std::string& key) {
    if (key.size() > 40) return nullptr;
    if (Session* s = session_for(key))
        if (const Variable* own = find_var(s->variables, key)) return &own->value;
    if (const Variable* v = find_var(core().variables, key)) return &v->value;
    return nullptr;
}

}  // namespace

const std::string* var_find(std::string_view name) {
    std::string key(name);
    to_lower(key);
    return find_value(key);
}

std::optional<std::string> var_get(std::string_view name, std::optional<std::string_view> fallback) {
    std::string key(name);
    to_lower(key);
    if (key.size() > 40) return std::nullopt;
    if (const std::string* value = find_value(key)) return *value;
    if (!fallback || fallback->size() > 512) return std::nullopt;
    var_set(key, *fallback);
    return std::string(*fallback);
}

namespace {

bool read_vars_file(const std::string& path) {
    File f = open_file(path, "rb");
    if (!f) return false;
    std::string line;
    if (read_line(f.get(), line)) core().previous_reply = line;
    while (read_line(f.get(), line)) {
        if (auto nl = line.find('\n'); nl != std::string::npos) line.erase(nl, 1);
        trim(line);
        std::size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        var_set(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
    }
    return true;
}

// The variables file is the shared one: while it is read or written the
// current chatter steps aside.
class SharedScope {
public:
    SharedScope() : chatter_(core().sessions.active) {
        if (!chatter_) return;
        EngineCore& c = core();
        if (chatter_->previous_reply != c.previous_reply) {
            chatter_->previous_reply = c.previous_reply;
            chatter_->dirty = true;
        }
        c.previous_reply = c.sessions.shared_previous_reply;
        c.sessions.active = nullptr;
    }
    ~SharedScope() {
        if (!chatter_) return;
        EngineCore& c = core();
        c.sessions.shared_previous_reply = c.previous_reply;
        c.previous_reply = chatter_->previous_reply;
        c.sessions.active = chatter_;
    }
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

private:
    Session* chatter_;
};

}  // namespace

void load_vars(const std::string& path) {
    SharedScope shared;
    if (read_vars_file(path)) return;
    // Start the requested file from the defaults.
    read_vars_file(core().settings.datafile);
    save_vars(path);
}

void save_vars(const std::string& path) {
    SharedScope shared;
    File f = open_file(path, "wb");
    if (!f) {
        error_message("Error opening varfile/n");
        return;
    }
    EngineCore& c = core();
    std::fwrite(c.previous_reply.data(), 1, c.previous_reply.size(), f.get());
    std::fputc('\n', f.get());
    for (const Variable& v : c.variables) {
        std::string out = v.name + (v.starred ? "=*" : "=") + v.value + "\n";
        std::fwrite(out.data(), 1, out.size(), f.get());
    }
}

// Substitution: substitution.cpp.

// ---------------------------------------------------------------- conversation log

void log_exchange(const std::string& sentence, const std::string& reply, std::time_t when) {
    EngineCore& c = core();
    if (!c.settings.logging || !c.conversation_log) return;
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&when, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s %s %02d %02d:%02d:%02d %04d\n", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    auto field = [](std::optional<std::string> v) { return v ? *v : std::string("(null)"); };
    std::string name = field(var_get("name"));
    std::string age = field(var_get("age"));
    std::string personality = field(var_get("personality", "normal"));
    std::string gender = field(var_get("gender"));
    std::string location = field(var_get("location"));
    std::string ip = field(var_get("ip"));
    std::string record = stamp;
    record += "'" + name + "' " + age + "/" + personality + " " + gender + "/" + location + " " + ip + "\n";
    record += "Client: " + sentence + "\n";
    record += "Robot: " + reply + "\n";
    std::FILE* f = c.conversation_log.get();
    std::fwrite(record.data(), 1, record.size(), f);
    std::fflush(f);
}

}  // namespace velwin
