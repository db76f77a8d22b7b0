// Conversion between the caller's UTF-16 text and the engine's Windows-1252 bytes.
#pragma once

#include <string>

namespace velwin {

// Characters Windows-1252 cannot hold become '?'. A null pointer gives "".
std::string to_cp1252(const char16_t* text);
// A new caller-owned string (see VelwinAllocString).
char16_t* from_cp1252(const std::string& text);

// The engine's own text form: Windows-1252 in the native dialect, UTF-8
// (lossless) in the standard mode.
std::string to_engine(const char16_t* text);
char16_t* from_engine(const std::string& text);

}  // namespace velwin
