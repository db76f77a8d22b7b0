// velwin-chat: try a personality from the command line.
#include "velwin/cp1252.h"
#include "velwin/utf8.h"
#include "velwin/zorvabot.h"
#include "velwinhost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "Usage: velwin-chat [--dir DIR] [--init FILE] [--vars FILE] [--user NAME] [--speakers]\n"
    "\n"
    "Answers each line of standard input with the velwin chat engine.\n"
    "\n"
    "  --dir DIR    personality folder to work in (default: the current folder)\n"
    "  --init FILE  init file, relative to DIR (default: data\\zorva.ini)\n"
    "  --vars FILE  variables file to load (default: log\\localuser.txt);\n"
    "               a failure to load it is only a warning\n"
    "  --user NAME  the name of the user talking (the engine's UserName)\n"
    "  --speakers   each input line may begin with the speaker's name and a\n"
    "               colon (\"Kim: hello\"); the engine's UserName is set to it\n"
    "               before the line is answered, as the robot does for each\n"
    "               chatter. A line without a name is said by the last speaker\n"
    "               (at first the --user NAME, if any)\n"
    "  --verbose    say which engine library was used, and why\n"
    "  --encoding auto|utf8|cp1252\n"
    "               text of standard input and output: utf8, or the engine's\n"
    "               own single-byte Windows-1252; auto (the default) is utf8\n"
    "               on a terminal and cp1252 otherwise, so piped output holds\n"
    "               the engine's bytes exactly\n"
    "  --help       show this text\n"
    "\n"
    "The engine is created by its identifier \"Zorva.Bot\" when it is registered\n"
    "(registry: $TALVORO_REGISTRY, else $XDG_DATA_HOME/talvoro/registry), else\n"
    "from the library beside the program.\n"
    "\n"
    "With sessions=yes in the init file the engine keeps each chatter apart\n"
    "(variables and previous reply) and stores them below log/sessions in DIR.\n"
    "\n"
    "The engine's work files are built in DIR on first use. One line is written\n"
    "per input line: the reply with its markup removed, line breaks inside it\n"
    "written as \\n. The engine's own messages go to errors.txt in DIR.\n"
    "Exit status: 0 at the end of input, 1 when the engine cannot start,\n"
    "2 for a bad command line.\n";

bool g_utf8 = true;

std::u16string widen_cp1252(const std::string& s) {
    std::u16string out;
    for (char c : s) out.push_back(velwin::cp1252::to_unicode(static_cast<unsigned char>(c)));
    return out;
}

std::string narrow_cp1252(const char16_t* s) {
    std::string out;
    if (!s) return out;
    for (const char16_t* p = s; *p; ++p) out.push_back(velwin::cp1252::to_byte(*p));
    return out;
}

// Command-line arguments always come as the terminal's UTF-8; standard
// input follows --encoding.
std::u16string widen(const std::string& s, bool utf8 = true) {
    if (!utf8) return widen_cp1252(s);
    // Input bytes are taken as UTF-8 when valid, else as Windows-1252.
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        bool ok = len == 1 || i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) len = 1, cp = velwin::cp1252::to_unicode(c);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string narrow(const char16_t* s) {
    if (!g_utf8) return narrow_cp1252(s);
    std::string out;
    if (!s) return out;
    for (const char16_t* p = s; *p; ++p) {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        velwin::utf8::append(out, cp);
    }
    return out;
}

// The library beside the program (../lib, installed ../lib/talvoro), else
// wherever the loader finds it.
std::string library_beside() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir.erase(dir.rfind('/') + 1);
        for (const char* folder : {"../lib/", "../lib/talvoro/"}) {
            const std::string path = dir + folder + "libvelwin.so";
            if (::access(path.c_str(), F_OK) == 0) return path;
        }
    }
    return "libvelwin.so";
}

// Creates the engine object: by "Zorva.Bot" when it is registered, else from
// the library beside the program. Null (with a message written) on failure.
velwin::IZorvaBot* create_engine(bool verbose, VelwinFreeStringFn& free_string) {
    namespace host = velwin::host;
    velwin::IZorvaBot* bot = nullptr;
    host::Library lib;
    host::Resolved found;
    std::string why;
    if (host::resolve(velwin::kProgIdZorvaBot, found, &why)) {
        if (host::create_by_prog_id(velwin::kProgIdZorvaBot, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot),
                                    &lib, &why)) {
            if (verbose)
                std::fprintf(stderr, "velwin-chat: created the engine by \"Zorva.Bot\" (registered library %s)\n",
                             lib.path.c_str());
            free_string = lib.freeString;
            return bot;
        }
        std::fprintf(stderr, "velwin-chat: warning: \"Zorva.Bot\" is registered but unusable: %s\n", why.c_str());
    } else if (verbose) {
        std::fprintf(stderr, "velwin-chat: %s\n", why.c_str());
    }

    const std::string path = library_beside();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "velwin-chat: cannot load %s: %s\n", path.c_str(), ::dlerror());
        return nullptr;
    }
    lib.path = path;
    lib.getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    free_string = reinterpret_cast<VelwinFreeStringFn>(::dlsym(handle, "VelwinFreeString"));
    if (!lib.getClassObject || !free_string) {
        std::fprintf(stderr, "velwin-chat: %s lacks its entry points\n", path.c_str());
        return nullptr;
    }
    if (!host::create_instance(lib, velwin::kClsidZorvaBot, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot),
                               &why)) {
        std::fprintf(stderr, "velwin-chat: cannot create the engine object: %s\n", why.c_str());
        return nullptr;
    }
    if (verbose) std::fprintf(stderr, "velwin-chat: using the library beside the program: %s\n", path.c_str());
    return bot;
}

// "NAME: text" -> NAME and "text". A name is one word, so a line such as
// "so, well: maybe" is plain text.
bool split_speaker(std::string& line, std::string& name) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    const std::string head = line.substr(0, colon);
    if (head.find_first_of(" \t") != std::string::npos) return false;
    name = head;
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    line.erase(0, start);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, init = "data\\zorva.ini", vars = "log\\localuser.txt", user;
    bool have_user = false;
    bool speakers = false;
    bool verbose = false;
    std::string encoding = "auto";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velwin-chat: %s needs a value (see --help)\n", a.c_str());
                std::exit(2);
            }
            into = argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--dir") {
            value(dir);
        } else if (a == "--init") {
            value(init);
        } else if (a == "--vars") {
            value(vars);
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--encoding") {
            value(encoding);
            if (encoding != "auto" && encoding != "utf8" && encoding != "cp1252") {
                std::fprintf(stderr, "velwin-chat: --encoding takes auto, utf8 or cp1252 (see --help)\n");
                return 2;
            }
        } else if (a == "--user") {
            value(user);
            have_user = true;
        } else if (a == "--speakers") {
            speakers = true;
        } else {
            std::fprintf(stderr, "velwin-chat: unknown argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    g_utf8 = encoding == "utf8" || (encoding == "auto" && ::isatty(STDOUT_FILENO));
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "velwin-chat: cannot change into %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }

    VelwinFreeStringFn free_string = nullptr;
    velwin::IZorvaBot* bot = create_engine(verbose, free_string);
    if (!bot) return 1;

    std::int32_t ok = 0;
    if (bot->initialize(widen(init).c_str(), &ok) != 0 || ok != 1) {
        std::fprintf(stderr, "velwin-chat: the engine could not start with %s; errors.txt holds its messages\n",
                     init.c_str());
        bot->Release();
        return 1;
    }
    if (bot->loadvars(widen(vars).c_str(), &ok) != 0 || ok != 1)
        std::fprintf(stderr, "velwin-chat: warning: cannot load the variables file %s\n", vars.c_str());
    if (have_user) bot->put_UserName(widen(user).c_str());

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (speakers) {
            std::string name;
            if (split_speaker(line, name)) bot->put_UserName(widen(name, g_utf8).c_str());
        }
        std::string out;
        char16_t* reply = nullptr;
        if (bot->respond(widen(line, g_utf8).c_str(), &reply) == 0) {
            char16_t* plain = nullptr;
            if (bot->stripurl(reply, &plain) == 0) {
                out = narrow(plain);
                free_string(plain);
            }
            free_string(reply);
        }
        std::string escaped;
        for (char c : out) {
            if (c == '\n')
                escaped += "\\n";
            else
                escaped.push_back(c);
        }
        std::fwrite(escaped.data(), 1, escaped.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    bot->Release();
    return 0;
}
