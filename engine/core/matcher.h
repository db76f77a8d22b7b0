// Matcher internals shared by the reply pipeline and its tests.
#pragma once

#include <string>
#include <string_view>

namespace velwin {

// Replaces every occurrence of `old_text` found in the text as it stands;
// inserted text is never searched again, so a value that contains the tag it
// replaces cannot make the replacement run forever.
void replace_each(std::string& text, std::string_view old_text, std::string_view new_text);

// The scan alone: leaves the winning pattern in the core's best pattern and
// returns its template position (-1 when that position is unreadable), or
// kNoMatch when no pattern matches.
inline constexpr long kNoMatch = -2;
long find_best(const std::string& input);

// Reads the template work file line that starts at `pos`, without its line
// break and cut at "</template>". Empty when the position cannot be read.
std::string read_template_at(long pos);

}  // namespace velwin
