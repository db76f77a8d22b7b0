// Start-up of the native dialect: the substitution files and the work files,
// built from the AIML list when either is missing.
#include "engine_core.h"

namespace velwin {

bool native_start() {
    EngineCore& c = core();
    const InitSettings& s = c.settings;
    c.person = open_file(s.personfile, "rb");
    c.person2 = open_file(s.person2file, "rb");
    c.personf = open_file(s.personffile, "rb");
    c.substitute = open_file(s.substitutefile, "rb");

    c.patterns = open_file(s.patternfile, "rb");
    c.templates = open_file(s.templatefile, "rb");
    if (c.patterns && c.templates) {
        index_work_files();
        return true;
    }
    c.patterns.reset();
    c.templates.reset();

    File list = open_file(s.aimlfile, "rb");
    if (!list) {
        // Nothing to build from; leave no empty work files behind, or the
        // next start-up would take them as a finished build.
        message("AIML list not found - " + s.aimlfile + " aborting\n");
        return false;
    }
    c.patterns = open_file(s.patternfile, "wb");
    c.templates_out = open_file(s.templatefile, "wb");
    c.templates_out_size = 0;
    if (!c.patterns || !c.templates_out) {
        message("Error creating work files\n");
        c.patterns.reset();
        c.templates_out.reset();
        return false;
    }
    const bool built = build_work_files(list.get());
    c.patterns.reset();
    c.templates_out.reset();
    c.unsorted_out.reset();
    if (!built) return false;
    c.patterns = open_file(s.patternfile, "rb");
    c.templates = open_file(s.templatefile, "rb");
    return c.patterns && c.templates;
}

}  // namespace velwin
