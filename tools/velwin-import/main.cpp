// velwin-import: turns AIML 1.0 files into files the velwin engine loads.
#include "importer.h"

#include <unistd.h>

#include <iostream>
#include <string>

using namespace velwin::import;

namespace {

const char* kUsage =
    "usage: velwin-import [--into PERSONALITY_DIR [--bot FILE] [--name NAME]]\n"
    "                     [--condition first|default|keep] FILE_OR_DIR...\n"
    "  Converts AIML 1.0 files (folders are searched for *.aiml) into the engine's dialect.\n"
    "  --into DIR        write into DIR/aiml, add the files to DIR's AIML list, write an init\n"
    "                    file when DIR has none, write the bot's variables into\n"
    "                    DIR/log/localuser.txt, and remove stale work files; without it the\n"
    "                    files are written to the current folder\n"
    "  --bot FILE        the bot's properties (name, master, age...), as name=value or\n"
    "                    name:value lines, XML <property name=\"..\" value=\"..\"/> elements,\n"
    "                    or JSON (an object, or a list of [\"name\", \"value\"] pairs); they\n"
    "                    replace the values the personality has\n"
    "  --name NAME       the bot's name (default: the name in FILE, else the folder's name)\n"
    "  --condition MODE  <condition> becomes its first branch (default), its default branch,\n"
    "                    or every branch as a random choice (keep)\n"
    "  A category whose elements nest more than 100 levels deep is skipped and listed.\n"
    "  The report goes to standard output, progress to standard error. It begins with\n"
    "  what the replies will miss: references the engine cannot express, with counts,\n"
    "  and bot properties the set reads that have no value.\n"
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
        } else if (arg.rfind("--condition", 0) == 0) {
            auto v = value("--condition");
            if (v == "first") options.condition = ConditionMode::First;
            else if (v == "default") options.condition = ConditionMode::Default;
            else if (v == "keep") options.condition = ConditionMode::Keep;
            else return usage("--condition takes first, default or keep");
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (options.inputs.empty()) return usage("no AIML file or folder given");
    if ((options.botFile || options.botName) && !options.into)
        return usage("--bot and --name need --into: the bot's variables live in a personality");
    options.progress = &std::cerr;
    options.progressIsTerminal = ::isatty(STDERR_FILENO) != 0;

    ImportStats stats;
    int status = runImport(options, stats);
    printReport(std::cout, stats);
    return status;
}
