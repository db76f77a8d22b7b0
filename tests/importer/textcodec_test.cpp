// Decoding of broken input, Windows-1252 output and the XML repairs.
#include "textcodec.h"
#include "xmlrepair.h"

#include <gtest/gtest.h>

using namespace velwin::import;

TEST(Decode, KeepsUtf8AndReadsInvalidBytesAsWindows1252) {
    struct Case {
        std::string bytes, utf8;
        std::size_t fallback;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9", 0},                      // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9", 1},                          // Latin-1 byte
        {"\x93hi\x94", "\xe2\x80\x9chi\xe2\x80\x9d", 2},        // Windows-1252 quotes
        {"\xc3\xa9\xe9", "\xc3\xa9\xc3\xa9", 1},                // mixed in one line
        {"\xef\xbb\xbfok", "ok", 0},                            // byte-order mark removed
        {"\xc3", "\xc3\x83", 1},                                // truncated sequence at the end
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac", 3},    // encoded surrogate is invalid
        {std::string("\xff\xfeh\0\xe9\0", 6), "h\xc3\xa9", 0},  // UTF-16 little-endian
    };
    for (const auto& c : cases) {
        DecodeResult r = decodeLenient(c.bytes);
        EXPECT_EQ(r.utf8, c.utf8) << c.bytes;
        EXPECT_EQ(r.fallbackBytes, c.fallback) << c.bytes;
    }
}

TEST(Encode, WritesWindows1252AndCountsWhatItChanges) {
    struct Case {
        std::string utf8, bytes;
        std::size_t transliterated, dropped;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", "caf\xe9", 0, 0},
        {"\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x94", "\x80 \x93q\x94 \x97", 0, 0},
        {"\xc5\x9c\xc5\x82\xc4\xb3", "Slij", 3, 0},          // Latin Extended-A
        {"a\xe2\x80\x89" "b\xef\xbc\xa1", "a bA", 2, 0},      // thin space, full-width A
        {"\xd0\xb6\xe4\xb8\xad!", "!", 0, 2},                 // Cyrillic and CJK dropped
        {std::string("a\x01\x7f" "b", 4), "ab", 0, 2},        // control characters dropped
    };
    for (const auto& c : cases) {
        EncodeCounts counts;
        EXPECT_EQ(encodeWindows1252(c.utf8, counts), c.bytes) << c.utf8;
        EXPECT_EQ(counts.transliterated, c.transliterated) << c.utf8;
        EXPECT_EQ(counts.dropped, c.dropped) << c.utf8;
    }
}

TEST(Repair, EscapesStrayMarkupAndKeepsWellFormedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"&amp; &lt; &#233; &#x41; &quot;", "&amp; &lt; &#233; &#x41; &quot;"},
        {"&nbsp;&hellip;", "\xc2\xa0\xe2\x80\xa6"},
        {"&unknown; &#; &#xZZ;", "&amp;unknown; &amp;#; &amp;#xZZ;"},
        {"I <3 you, 1 < 2", "I &lt;3 you, 1 &lt; 2"},
        {"a<br>b<BR>c<br></br>", "a<br/>b<BR/>c<br></br>"},
        {"<!-- a & b < c --><![CDATA[x & <y]]>", "<!-- a & b < c --><![CDATA[x & <y]]>"},
        {"line1 &\nline2 <", "line1 &amp;\nline2 &lt;"},
    };
    for (const auto& [in, out] : cases) {
        RepairCounts counts;
        EXPECT_EQ(repairXml(in, counts), out) << in;
    }
}
