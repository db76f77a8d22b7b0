// Mends the small faults common in shared AIML files before they reach the
// XML parser. Works on UTF-8 text and never adds or removes line breaks, so
// parser positions still give the right line numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velwin::import {

struct RepairCounts {
    std::size_t strayAmpersands = 0; // '&' that started no entity, now "&amp;"
    std::size_t htmlEntities = 0;    // HTML names such as &nbsp; turned into characters
    std::size_t strayLessThan = 0;   // '<' that started no tag, now "&lt;"
    std::size_t openBreaks = 0;      // HTML "<br>" made "<br/>"
};

// Outside comments and CDATA sections: escapes '&' that starts no XML
// entity, replaces known HTML entity names by their characters, escapes '<'
// that starts no tag, and closes bare "<br>" tags.
std::string repairXml(std::string_view text, RepairCounts& counts);

} // namespace velwin::import
