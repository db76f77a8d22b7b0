#include "importer.h"

#include "aimlreader.h"
#include "botfiles.h"
#include "botfolder.h"
#include "botproperties.h"
#include "initfile.h"
#include "standardaiml.h"
#include "textcodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace velwin::import {
namespace {

// The engine reads lines of at most 16,385 characters; keep clear of it.
constexpr std::size_t kMaxLine = 16000;
// The engine reads AIML list lines of at most 255 characters.
constexpr std::size_t kMaxListLine = 255;

// Tags the engine's loader looks for in every line; none may appear inside
// a pattern or template text.
constexpr const char* kStructuralTags[] = {"<zorva>", "</zorva>", "<topic", "</topic>",
                                           "<category>", "</category>", "<pattern>",
                                           "</pattern>", "<that>", "</that>", "<template>",
                                           "</template>", "<tpos="};

bool holdsStructuralTag(std::string_view s) {
    for (const char* t : kStructuralTags)
        if (s.find(t) != std::string_view::npos) return true;
    return false;
}

// Writes categories in the five-line layout, with topic lines around runs of
// categories of the same topic.
class CategoryWriter {
public:
    void add(const std::string& topic, const std::string& pattern, const std::string& that,
             const std::string& templ) {
        if (topicOpen_ && topic != openTopic_) {
            text_ += "</topic>\n";
            topicOpen_ = false;
        }
        if (!topicOpen_ && !topic.empty()) {
            text_ += "<topic name=\"" + topic + "\">\n";
            openTopic_ = topic;
            topicOpen_ = true;
        }
        text_ += "<category>\n<pattern>" + pattern + "</pattern>\n";
        if (!that.empty()) text_ += "<that>" + that + "</that>\n";
        text_ += "<template>" + templ + "</template>\n</category>\n";
        ++count_;
    }
    std::string finish() {
        if (topicOpen_) text_ += "</topic>\n";
        topicOpen_ = false;
        return std::move(text_);
    }
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }

private:
    std::string text_, openTopic_;
    bool topicOpen_ = false;
    std::size_t count_ = 0;
};

} // namespace

bool readFile(const fs::path& path, std::string& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    data = std::move(ss).str();
    return true;
}

namespace {

bool hasAimlExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".aiml";
}

// A path taken from a personality's own files, made relative to the folder;
// nullopt when it would lead outside the folder.
std::optional<fs::path> insideFolder(std::string value) {
    std::replace(value.begin(), value.end(), '\\', '/');
    fs::path p = fs::path(value).lexically_normal();
    if (value.empty() || p.is_absolute() || p.empty() || *p.begin() == "..") return std::nullopt;
    return p;
}

class Progress {
public:
    explicit Progress(const ImportOptions& o) : out_(o.progress), terminal_(o.progressIsTerminal) {}
    ~Progress() {
        if (out_ && shown_ && terminal_) *out_ << "\n" << std::flush;
    }
    void file(std::size_t index, std::size_t total, const std::string& name) {
        index_ = index;
        total_ = total;
        name_ = name;
    }
    void category() {
        ++count_;
        if (!out_ || count_ % (terminal_ ? 1000 : 10000) != 0) return;
        shown_ = true;
        *out_ << (terminal_ ? "\r" : "") << "velwin-import: " << count_ << " categories read (file "
              << index_ << " of " << total_ << ": " << name_ << ")" << (terminal_ ? "" : "\n")
              << std::flush;
    }

private:
    std::ostream* out_;
    bool terminal_;
    bool shown_ = false;
    std::size_t count_ = 0, index_ = 0, total_ = 0;
    std::string name_;
};

std::vector<fs::path> collectInputs(const ImportOptions& options, ImportStats& stats) {
    std::vector<fs::path> files;
    for (const auto& input : options.inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            std::vector<fs::path> found;
            for (auto it = fs::recursive_directory_iterator(input, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && hasAimlExtension(it->path())) found.push_back(it->path());
            std::sort(found.begin(), found.end());
            if (found.empty()) {
                FileOutcome f;
                f.input = input.string();
                f.failure = "folder holds no .aiml file";
                stats.files.push_back(f);
            }
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(input, ec)) {
            files.push_back(input);
        } else {
            FileOutcome f;
            f.input = input.string();
            f.failure = "not found";
            stats.files.push_back(f);
        }
    }
    return files;
}

// A free output name in `dir` for `input`, "<stem>.aiml", then "<stem>-2.aiml"...
// `taken` holds canonical paths: every input, so that no output lands on a
// file still to be read, and every output so far.
fs::path outputPath(const fs::path& dir, const fs::path& input, std::set<fs::path>& taken) {
    std::string stem = input.stem().string();
    fs::path p = dir / (stem + ".aiml");
    std::error_code ec;
    for (int n = 2; taken.count(fs::weakly_canonical(p, ec)); ++n)
        p = dir / (stem + "-" + std::to_string(n) + ".aiml");
    taken.insert(fs::weakly_canonical(p, ec));
    return p;
}

// Categories in the engine-dialect files of the AIML list.
std::size_t countCategories(const fs::path& dir, const std::vector<std::string>& listLines) {
    std::size_t n = 0;
    for (const auto& line : listLines) {
        auto rel = insideFolder(line);
        std::string text, error;
        if (!rel || !readFile(dir / *rel, text, error)) continue;
        for (std::size_t p = 0; (p = text.find("<category>", p)) != std::string::npos; p += 10) ++n;
    }
    return n;
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Writes the bot's variables into the variables files: given ones (--bot,
// --name) replace what is there, defaults only fill gaps.
bool writeBotVariables(const fs::path& dir, const std::optional<fs::path>& dataFile,
                       const ImportOptions& options, const BotProperties& given,
                       std::size_t categories, ImportStats& stats) {
    auto note = [&](const std::string& s) { stats.personalityNotes.push_back(s); };
    std::vector<std::pair<std::string, std::string>> explicitVars, defaults;
    // The standard mode reads UTF-8; the native dialect's files are Windows-1252.
    auto text = [&](const std::string& utf8) {
        if (stats.standard) return utf8;
        EncodeCounts counts;
        std::string v = encodeWindows1252(utf8, counts);
        if (v.size() > kMaxPropertyValue) v.resize(kMaxPropertyValue);
        return v;
    };
    for (const auto& [name, value] : given.values) explicitVars.emplace_back(botVariable(name), text(value));
    if (options.botName) explicitVars.emplace_back("botname", text(*options.botName));
    else if (!given.find("name")) {
        std::string folder = fs::path(dir).lexically_normal().filename().string();
        if (folder.empty()) folder = fs::path(dir).lexically_normal().parent_path().filename().string();
        if (!folder.empty()) defaults.emplace_back("botname", text(folder));
    }
    // The standard mode answers <version/> itself.
#ifdef TALVORO_VERSION
    if (!stats.standard) defaults.emplace_back("version", "velwin " TALVORO_VERSION);
#else
    if (!stats.standard) defaults.emplace_back("version", "velwin");
#endif

    bool ok = true;
    std::vector<fs::path> files = {dir / PersonalityLayout::userVariables};
    if (dataFile && *dataFile != fs::path(PersonalityLayout::userVariables)) files.push_back(dir / *dataFile);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& file = files[i];
        std::string text, error;
        std::error_code ec;
        if (fs::exists(file, ec)) {
            if (!readFile(file, text, error)) {
                note("Variables file " + file.string() + " " + error);
                ok = false;
                continue;
            }
        } else if (i > 0) {
            continue; // a default variables file is written only with a new personality
        }
        auto written = mergeVariables(text, explicitVars, true);
        auto filled = mergeVariables(text, defaults, false);
        // The set's size is a count, kept up to date unless a value of another kind is there.
        auto old = readVariables(text);
        std::size_t sizeWritten = 0;
        if (!stats.standard && !given.find("size") && (!old.count("botsize") || allDigits(old["botsize"])))
            sizeWritten = mergeVariables(text, {{"botsize", std::to_string(categories)}}, true).size();
        fs::create_directories(file.parent_path(), ec);
        if (!writeFileAtomic(file, text, error)) {
            note("Variables file " + file.string() + " not written: " + error);
            ok = false;
            continue;
        }
        note("Bot variables in " + file.string() + ": " + std::to_string(written.size()) + " given, " +
             std::to_string(filled.size() + sizeWritten) + " defaults written");
        if (i == 0) stats.variables = readVariables(text);
    }
    return ok;
}

bool updatePersonality(const fs::path& dir, const std::vector<fs::path>& written,
                       const ImportOptions& options, const BotProperties& given, ImportStats& stats,
                       std::map<std::string, std::string>& settings) {
    auto note = [&](const std::string& s) { stats.personalityNotes.push_back(s); };
    std::string error;
    fs::path initPath = dir / PersonalityLayout::initFile;
    std::string initText;
    std::error_code ec;
    if (fs::exists(initPath, ec)) {
        if (!readFile(initPath, initText, error)) {
            note("Init file " + initPath.string() + " " + error);
            return false;
        }
    } else {
        fs::create_directories(initPath.parent_path(), ec);
        fs::create_directories(dir / "log", ec);
        initText = stats.standard ? standardInitFile() : defaultInitFile();
        if (!writeFileAtomic(initPath, initText, error)) {
            note("Init file " + initPath.string() + " not written: " + error);
            return false;
        }
        note("Init file written: " + initPath.string());
        // The substitution file makes the engine upper-case its input; the
        // robot refuses a personality whose user variables file is missing.
        // A variables file starts with the previous reply, empty here.
        std::vector<std::pair<const char*, std::string>> starters = {
            {PersonalityLayout::substituteFile, defaultSubstituteFile()},
            {PersonalityLayout::personFile, stats.standard ? standardPersonFile() : defaultPersonFile(false)},
            {PersonalityLayout::person2File, stats.standard ? standardPerson2File() : defaultPersonFile(true)},
            {PersonalityLayout::defaultVariables, "\n"},
            {PersonalityLayout::userVariables, "\n"}};
        if (stats.standard) starters.emplace_back(PersonalityLayout::genderFile, standardGenderFile());
        for (const auto& [rel, text] : starters) {
            fs::path file = dir / rel;
            if (fs::exists(file, ec)) continue;
            if (!writeFileAtomic(file, text, error)) {
                note("Personality file " + file.string() + " not written: " + error);
                return false;
            }
        }
    }
    settings = parseInitFile(initText);
    if (!stats.standard && settings["personfile"].empty()) {
        std::size_t uses = 0;
        for (const auto& [what, n] : stats.mappings)
            if (what.rfind("<person2> -> <person>", 0) == 0) uses += n;
        for (const auto& [what, n] : stats.approximated)
            if (what.rfind("<person> -> <person>", 0) == 0) uses += n;
        if (uses) stats.approximated["<person> only lower-cased (the init file names no personfile)"] += uses;
    }

    auto listRel = insideFolder(settings["aimlfile"]);
    if (!listRel) {
        note("The init file names no AIML list inside the personality folder; list not written");
        return false;
    }
    fs::path listPath = dir / *listRel;
    std::vector<std::string> lines;
    if (fs::exists(listPath, ec)) {
        std::string old;
        if (!readFile(listPath, old, error)) {
            note("AIML list " + listPath.string() + " " + error);
            return false;
        }
        std::istringstream in(old);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    std::set<std::string> listed;
    for (auto l : lines) {
        std::replace(l.begin(), l.end(), '\\', '/');
        listed.insert(fs::path(l).lexically_normal().string());
    }
    std::size_t added = 0;
    for (const auto& w : written) {
        std::string rel = w.lexically_relative(dir).generic_string();
        if (listed.count(rel)) continue;
        if (rel.size() > kMaxListLine)
            note("Warning: " + rel + " is longer than the engine reads in its AIML list");
        lines.push_back(rel);
        listed.insert(rel);
        ++added;
    }
    std::string listText;
    for (const auto& l : lines) listText += l + "\n";
    fs::create_directories(listPath.parent_path(), ec);
    if (!writeFileAtomic(listPath, listText, error)) {
        note("AIML list " + listPath.string() + " not written: " + error);
        return false;
    }
    note("AIML list " + listPath.string() + ": " + std::to_string(added) + " files added, " +
         std::to_string(lines.size()) + " listed");
    bool ok = writeBotVariables(dir, insideFolder(settings["datafile"]), options, given,
                                stats.standard ? 0 : countCategories(dir, lines), stats);

    // The engine rebuilds its work files only when one is missing; the
    // standard mode has none.
    for (const char* key : {"patternfile", "templatefile", "unsortedfile"}) {
        if (stats.standard || settings[key].empty()) continue;
        auto rel = insideFolder(settings[key]);
        if (!rel) {
            note("Work file " + settings[key] + " lies outside the personality folder; not removed");
            ok = false;
            continue;
        }
        if (fs::remove(dir / *rel, ec)) note("Stale work file removed: " + (dir / *rel).string());
        else if (ec) {
            note("Work file " + (dir / *rel).string() + " not removed: " + ec.message());
            ok = false;
        }
    }
    return ok;
}

// The predicate defaults the personality holds after the import, for the report.
void readPredicateDefaults(const fs::path& dir, ImportStats& stats) {
    std::string text, error;
    if (!fs::exists(dir / kPredicateDefaultsFile) || !readFile(dir / kPredicateDefaultsFile, text, error)) return;
    for (const auto& [k, v] : botfiles::read_pairs(decodeLenient(text).utf8, "=:", true).pairs) {
        std::string name = k;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        stats.predicateDefaults[name] = v;
    }
}

} // namespace

bool writeFileAtomic(const fs::path& path, std::string_view data, std::string& error) {
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == data.size() && ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

std::string convertAimlFile(std::string_view bytes, const std::string& displayName,
                            ConditionMode condition, ImportStats& stats, FileOutcome& outcome,
                            const std::function<void()>& onCategory) {
    CategoryConverter converter(condition);
    // Categories with a that-part go first: the engine stops at the first
    // category that matches exactly, so a plain "YES" read earlier would
    // always hide "YES" after a question. AIML does not depend on order.
    CategoryWriter withThat, plain;
    std::size_t movedAhead = 0;
    auto skip = [&](std::size_t line, std::string reason) {
        stats.skipped.push_back({displayName, line, std::move(reason)});
        ++outcome.skipped;
    };

    ReadResult read = readAiml(bytes, [&](const CategorySource& src) {
        if (onCategory) onCategory();
        ConvertedCategory cat;
        std::string reason;
        if (!converter.convert(src.node, cat, reason)) {
            skip(src.line, reason);
            return;
        }
        EncodeCounts counts;
        std::string topic = CategoryConverter::topicName(src.topic);
        std::string pattern = encodeWindows1252(cat.pattern, counts);
        std::string that = encodeWindows1252(cat.that, counts);
        // Dropped characters can leave spaces behind.
        std::string templ = collapseSpaces(encodeWindows1252(cat.templ, counts));
        if (templ.size() + 32 > kMaxLine || pattern.size() + that.size() + 64 > kMaxLine) {
            skip(src.line, "longer than the engine's line limit");
            return;
        }
        if (holdsStructuralTag(pattern) || holdsStructuralTag(that) || holdsStructuralTag(templ)) {
            skip(src.line, "text would read as one of the engine's structural tags");
            return;
        }
        if (!that.empty() && !plain.empty()) ++movedAhead;
        (that.empty() ? plain : withThat).add(topic, pattern, that, templ);
        stats.addMappings(converter.mappings());
        ImportStats::add(stats.approximated, converter.approximations());
        ImportStats::add(stats.unmapped, converter.unmapped());
        ImportStats::add(stats.botVariablesUsed, converter.botVariables());
        ImportStats::add(stats.variablesRead, converter.variablesRead());
        ImportStats::add(stats.variablesSet, converter.variablesSet());
        stats.transliterated += counts.transliterated;
        stats.dropped += counts.dropped;
        ++outcome.written;
    });
    stats.fallbackBytes += read.fallbackBytes;
    for (const auto& m : read.malformed) skip(m.line, m.reason);
    const auto& r = read.repairs;
    if (r.strayAmpersands) stats.mappings["stray & escaped"] += r.strayAmpersands;
    if (r.strayLessThan) stats.mappings["stray < escaped"] += r.strayLessThan;
    if (r.htmlEntities) stats.mappings["HTML entities turned into characters"] += r.htmlEntities;
    if (r.openBreaks) stats.mappings["unclosed <br> closed"] += r.openBreaks;
    if (!read.failure.empty()) {
        outcome.failure = read.failure;
        return {};
    }
    outcome.note = read.note;
    if (movedAhead) stats.mappings["categories with a <that> moved ahead of plain ones"] += movedAhead;
    return "<zorva>\n" + withThat.finish() + plain.finish() + "</zorva>\n";
}

bool chooseMode(const ImportOptions& options, AimlMode& mode, std::string& error) {
    mode = options.mode.value_or(AimlMode::Standard);
    if (!options.into) return true;
    std::error_code ec;
    const fs::path initPath = *options.into / PersonalityLayout::initFile;
    if (!fs::exists(initPath, ec)) return true;
    std::string text;
    if (!readFile(initPath, text, error)) {
        error = "init file " + initPath.string() + " " + error;
        return false;
    }
    const AimlMode has = isStandardMode(parseInitFile(text)) ? AimlMode::Standard : AimlMode::Native;
    if (options.mode && *options.mode != has) {
        error = "personality " + options.into->string() + " is in the " +
                (has == AimlMode::Native ? "native dialect" : "standard mode") +
                " (its init file says so); its AIML files would no longer load. Import into a new folder.";
        return false;
    }
    mode = has;
    return true;
}

int runImport(const ImportOptions& options, ImportStats& stats) {
    std::error_code ec;
    stats.personality = options.into.has_value();
    AimlMode mode;
    if (std::string error; !chooseMode(options, mode, error)) {
        stats.aborted = error;
        return 1;
    }
    stats.standard = mode == AimlMode::Standard;
    BotProperties fromBot;
    if (options.botFile) {
        std::string error;
        if (!readBotProperties(*options.botFile, fromBot, error)) {
            stats.aborted = "bot properties " + options.botFile->string() + " " + error;
            return 1;
        }
        stats.propertyNotes.push_back("Bot properties " + options.botFile->string() + " (" +
                                      fromBot.format + "): " + std::to_string(fromBot.values.size()) +
                                      " read");
        for (const auto& n : fromBot.notes) stats.propertyNotes.push_back("  " + n);
    }
    fs::path outDir = options.into ? *options.into / PersonalityLayout::aimlFolder : options.outputDir;
    std::vector<fs::path> inputs;
    std::set<fs::path> seen;
    for (const auto& in : collectInputs(options, stats))
        if (seen.insert(fs::weakly_canonical(in, ec)).second) inputs.push_back(in); // named twice
    // What the bot brings beside its AIML; its properties come before
    // --bot, which wins for a name both give.
    BotFolder botFolder;
    BotProperties given;
    if (stats.standard) {
        botFolder = findBotFiles(botFolders(options.inputs, inputs));
        given = readFolderProperties(botFolder, stats);
        if (!options.into && !given.values.empty())
            stats.botFileNotes.push_back("Bot properties not written: they go into a personality (import with --into DIR)");
    }
    for (const auto& [name, value] : fromBot.values) given.set(name, value);
    fs::create_directories(outDir, ec);
    if (ec && !inputs.empty()) {
        for (const auto& in : inputs) {
            FileOutcome f;
            f.input = in.string();
            f.failure = "output folder " + outDir.string() + " cannot be made: " + ec.message();
            stats.files.push_back(f);
        }
        return 1;
    }

    Progress progress(options);
    std::set<fs::path> taken;
    for (const auto& in : inputs) taken.insert(fs::weakly_canonical(in, ec));
    std::vector<fs::path> written;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path& input = inputs[i];
        FileOutcome outcome;
        outcome.input = input.string();
        progress.file(i + 1, inputs.size(), outcome.input);
        fs::path out = outputPath(outDir, input, taken);
        std::string bytes, error;
        if (!readFile(input, bytes, error)) {
            outcome.failure = error;
        } else {
            std::string converted =
                stats.standard
                    ? keepStandardAiml(bytes, input.string(), stats, outcome, [&] { progress.category(); })
                    : convertAimlFile(bytes, input.string(), options.condition, stats, outcome,
                                      [&] { progress.category(); });
            if (outcome.failure.empty()) {
                if (writeFileAtomic(out, converted, error)) {
                    outcome.output = out.string();
                    written.push_back(out);
                    stats.categoriesWritten += outcome.written;
                } else {
                    outcome.failure = "output " + out.string() + " not written: " + error;
                }
            }
        }
        stats.files.push_back(outcome);
    }

    bool ok = stats.failedFiles() == 0;
    std::map<std::string, std::string> settings;
    if (options.into && !written.empty())
        ok = updatePersonality(*options.into, written, options, given, stats, settings) && ok;
    const bool personality = options.into && !settings.empty();
    // Sets and maps go where the standard mode reads them: beside the
    // personality's AIML folder, or beside the files written; tables and
    // predicate defaults into the personality.
    if (stats.standard && !written.empty()) {
        ok = writeBotFiles(botFolder, options.into ? *options.into : outDir, personality ? &settings : nullptr, stats) && ok;
        if (personality) readPredicateDefaults(*options.into, stats);
    }
    return ok ? 0 : 1;
}

} // namespace velwin::import
