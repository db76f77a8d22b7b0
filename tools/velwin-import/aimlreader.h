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
    bool recovered = false; // read on its own from a file that is not well-formed
    // The line of any node inside the category, valid during the callback only.
    std::function<std::size_t(const pugi::xml_node&)> lineOf;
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
    bool repaired = false;   // the categories come from repaired text
    bool byCategory = false; // the file was read category by category
    std::string text;        // readAimlAsWritten: the repaired text when it parsed whole
};

using CategoryCallback = std::function<void(const CategorySource&)>;

// Reads the raw bytes of one file, repaired before parsing.
ReadResult readAiml(std::string_view bytes, const CategoryCallback& onCategory);

// Reads text already decoded to UTF-8 as written; it is repaired only when
// it is not well-formed, and then `text` holds the repaired file when it
// parsed whole.
ReadResult readAimlAsWritten(std::string utf8, const CategoryCallback& onCategory);

} // namespace velwin::import
