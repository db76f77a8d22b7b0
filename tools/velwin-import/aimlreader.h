// Reads one AIML file: repairs and parses it, and hands each category with
// its topic and line to a callback. When the file as a whole is not
// well-formed, it is read category by category, so one broken category
// costs only itself.
#pragma once

#include "xmlrepair.h"

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velwin::import {

struct CategorySource {
    pugi::xml_node node; // the <category> element, valid during the callback only
    std::string topic;   // the enclosing topic's name as written, or empty
    std::size_t line = 0;
};

struct MalformedCategory {
    std::size_t line = 0;
    std::string reason;
};

struct ReadResult {
    std::string failure;  // why nothing could be read, or empty
    std::string note;     // how the file was read when it was not well-formed
    std::size_t fallbackBytes = 0;
    RepairCounts repairs;
    std::vector<MalformedCategory> malformed;
};

using CategoryCallback = std::function<void(const CategorySource&)>;

// Reads the raw bytes of one file.
ReadResult readAiml(std::string_view bytes, const CategoryCallback& onCategory);

} // namespace velwin::import
