// velwin-import: turns AIML files, or a whole AIML 2.0 bot folder, into a
// personality the velwin engine loads.
#include "importer.h"

#include <unistd.h>

#include <iostream>
#include <string>

using namespace velwin::import;

namespace {

const char* kUsage =
    "usage: velwin-import [--into PERSONALITY_DIR [--bot FILE] [--name NAME]]\n"
    "                     [--standard | --native [--condition first|default|keep]] FILE_OR_DIR...\n"
    "  Imports AIML files (folders are searched for *.aiml), or a whole AIML 2.0 bot folder\n"
    "  as the hosted platforms export it or program-y keeps it. A personality made by the\n"
    "  import answers in the engine's standard mode: its init file says aimlmode=standard\n"
    "  and the AIML files are kept as written, every category of a valid AIML file with\n"
    "  them. A file is rewritten only where it must be: repaired when its XML is broken,\n"
    "  re-encoded to UTF-8 when its bytes are not UTF-8, ISO-8859-1 or Windows-1252 as\n"
    "  declared (GB2312 text in such a file is read as GB2312).\n"
    "  --into DIR        write into DIR/aiml and add the files to DIR's AIML list; a new\n"
    "                    folder gets an init file, input substitutions, the <person>,\n"
    "                    <person2> and <gender> tables and variables files; the bot's\n"
    "                    properties go into DIR/data/default.txt and DIR/log/localuser.txt.\n"
    "                    Without it the files are written to the current folder\n"
    "  --bot FILE        the bot's properties (name, master, age...), as name=value or\n"
    "                    name:value lines, XML <property name=\"..\" value=\"..\"/> elements,\n"
    "                    or JSON (an object, or a list of [\"name\", \"value\"] pairs); they\n"
    "                    replace the values the personality has and the bot folder's\n"
    "  --name NAME       the bot's name (default: the name in FILE, else the folder's name)\n"
    "  --standard        keep standard AIML (the default for a new personality)\n"
    "  --native          convert into the engine's native dialect instead, as older\n"
    "                    personalities use it (one wildcard a pattern, Windows-1252 text);\n"
    "                    a personality that has an init file keeps its own mode, and asking\n"
    "                    for the other one is an error\n"
    "  --condition MODE  native dialect only (implies --native): <condition> becomes its\n"
    "                    first branch (default), its default branch, or every branch as a\n"
    "                    random choice (keep)\n"
    "  The bot's other files (standard mode). They are looked for in every folder given,\n"
    "  the folder of every AIML file and the folder above it (inside a folder given, or\n"
    "  always for a file given); in each, beside the AIML or in the subfolder named:\n"
    "    sets                sets/*.set|.txt|.json, *.set          -> DIR/sets/NAME.txt\n"
    "    maps                maps/*.map|.txt|.json, *.map          -> DIR/maps/NAME.txt\n"
    "    tables              substitutions/, lookups/ or config/: person, person2, gender,\n"
    "                        normal, denormal .substitution|.txt|.json, and *.substitution\n"
    "                        -> the init file's personfile, person2file, genderfile,\n"
    "                        substitutefile, and DIR/data/denormal.txt\n"
    "    bot properties      system/*.properties, *.properties, properties.txt,\n"
    "                        properties/properties.txt, config/properties.txt\n"
    "                        -> DIR/data/default.txt and DIR/log/localuser.txt (bot NAME=...)\n"
    "    predicate defaults  system/*.pdefaults, *.pdefaults, defaults.txt, pdefaults.txt,\n"
    "                        properties/defaults.txt, config/pdefaults.txt\n"
    "                        -> DIR/data/pdefaults.txt (name=value lines)\n"
    "  Each may be JSON (on one line or many: a set an array of entries, each an array of\n"
    "  words; a map, table, properties or predicate defaults an array of [key, value]\n"
    "  pairs) or lines: a set one entry a line, a map key:value, a table \"search\",\"replace\"\n"
    "  or 'SEARCH' 'REPLACEMENT', properties and defaults name:value or name=value. A table\n"
    "  rule that would rewrite a lone space or the empty text is refused.\n"
    "  The report goes to standard output, progress to standard error. It begins with\n"
    "  what the replies will miss: in the standard mode the elements refused by design\n"
    "  (<system>, <javascript>: never run, they answer empty), elements no AIML version\n"
    "  defines (misspelt ones named), categories skipped, what of the bot's files could\n"
    "  not be read (file and line), categories given twice (both places; the one read\n"
    "  later answers); in the native dialect the references it cannot express; then bot\n"
    "  properties the set reads that have no value (they answer \"unknown\", or the bot's\n"
    "  default-property) and how to give them. Then per kind what was taken: sets and maps\n"
    "  with their entries, tables with their rules, properties, predicate defaults.\n"
    "  Exit status: 0 when every file was imported (categories may have been skipped),\n"
    "  1 when a file or the personality could not be read or written, 2 for a bad\n"
    "  command line.\n";

int usage(const std::string& problem) {
    std::cerr << "velwin-import: " << problem << "\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ImportOptions options;
    bool optionsEnded = false;
    bool conditionGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
            if (arg == name && i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg.rfind("--into", 0) == 0) {
            auto v = value("--into");
            if (!v || v->empty()) return usage("--into needs a folder");
            options.into = *v;
        } else if (arg == "--bot" || arg.rfind("--bot=", 0) == 0) {
            auto v = value("--bot");
            if (!v || v->empty()) return usage("--bot needs a properties file");
            options.botFile = *v;
        } else if (arg == "--name" || arg.rfind("--name=", 0) == 0) {
            auto v = value("--name");
            if (!v || v->empty()) return usage("--name needs the bot's name");
            options.botName = *v;
        } else if (arg == "--standard" || arg == "--native") {
            AimlMode m = arg == "--standard" ? AimlMode::Standard : AimlMode::Native;
            if (options.mode && *options.mode != m) return usage("--standard and --native exclude each other");
            options.mode = m;
        } else if (arg.rfind("--condition", 0) == 0) {
            auto v = value("--condition");
            conditionGiven = true;
            if (v == "first") options.condition = ConditionMode::First;
            else if (v == "default") options.condition = ConditionMode::Default;
            else if (v == "keep") options.condition = ConditionMode::Keep;
            else return usage("--condition takes first, default or keep");
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (options.inputs.empty()) return usage("no AIML file or folder given");
    if (conditionGiven && options.mode == AimlMode::Standard)
        return usage("--condition is for the native dialect: the standard mode evaluates <condition>");
    if (conditionGiven) options.mode = AimlMode::Native;
    if ((options.botFile || options.botName) && !options.into)
        return usage("--bot and --name need --into: the bot's variables live in a personality");
    options.progress = &std::cerr;
    options.progressIsTerminal = ::isatty(STDERR_FILENO) != 0;

    ImportStats stats;
    int status = runImport(options, stats);
    printReport(std::cout, stats);
    return status;
}
