// The native matcher: the scan of the pattern work file and the winner
// through the pattern index.
#pragma once

#include "pattern_line.h"

#include <optional>
#include <string>
#include <string_view>

namespace velwin {

// Finds the winner: leaves its pattern in the core's best pattern and
// returns its template position (-1 when that position is unreadable), or
// kNoMatch when no pattern matches. find_best answers through the pattern
// index; find_best_scan reads the groups line by line and is the reference
// the index is held to.
long find_best(const std::string& input);
long find_best_scan(const std::string& input);
// Makes find_best use the scan too, so the two can be measured side by side.
void set_scan_only(bool on);

// Reads the template work file line that starts at `pos`, without its line
// break and cut at "</template>". Empty when the position cannot be read.
std::string read_template_at(long pos);

}  // namespace velwin
