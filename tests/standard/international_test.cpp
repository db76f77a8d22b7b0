// Any script: patterns and input in Latin-1, Cyrillic, Greek and CJK,
// matched without case and echoed as written; files in their encodings.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardInternational, Table) {
    const std::vector<Case> cases = {
        {"Latin-1 letters", cat("MEIN NAME IST *", "Hallo <star/>!"), {{"mein Name ist Jürgen", "Hallo Jürgen!"}}},
        {"case folding of accented letters", cat("ÉTÉ", "summer"), {{"été", "summer"}, {"ÉTÉ", "summer"}}},
        {"Cyrillic", cat("МЕНЯ ЗОВУТ *", "Привет, <star/>!"), {{"меня зовут Наташа", "Привет, Наташа!"}}},
        {"Greek with final sigma", cat("ΚΑΛΗΜΕΡΑ *", "Γεια σου <star/>"), {{"καλημέρα Νίκος", ""}, {"καλημερα Νίκος", "Γεια σου Νίκος"}}},
        {"CJK characters are words", cat("我 爱 *", "我也爱<star/>") + cat("你好", "你好！"),
         {{"我爱北京", "我也爱北京"}, {"你好", "你好！"}}},
        {"Japanese sentence end splits", cat("こんにちは", "やあ") + cat("げんき", "はい"), {{"こんにちは。げんき？", "やあ はい"}}},
        {"names in any script kept through set and get",
         cat("I AM *", "<think><set name=\"name\"><star/></set></think>Hi <get name=\"name\"/>") ,
         {{"I am Zoë", "Hi Zoë"}, {"I am Дмитрий", "Hi Дмитрий"}, {"I am 李小龍", "Hi 李小龍"}}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(StandardInternational, DeclaredEncodings) {
    // "Jürgen" in each encoding; the file says which it is.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><aiml><category><pattern>J\xFCRGEN</pattern><template>ja \xFC</template></category></aiml>";
    const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><aiml><category><pattern>EURO</pattern><template>\x80 \x93q\x94</template></category></aiml>";
    const std::string bom = "\xEF\xBB\xBF<aiml><category><pattern>BOM</pattern><template>ö</template></category></aiml>";
    const std::string refused = "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><aiml><category><pattern>K</pattern><template>k</template></category></aiml>";
    Personality p({latin1, cp1252, bom, refused});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("jürgen"), "ja ü");
    EXPECT_EQ(p.ask("euro"), "€ “q”");
    EXPECT_EQ(p.ask("bom"), "ö");
    EXPECT_EQ(p.ask("k"), "");
}

TEST(StandardInternational, RefusedEncodingSaysWhy) {
    std::string error;
    EXPECT_FALSE(velwin::standard::load_document(
        "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><aiml/>", "koi.aiml", error));
    EXPECT_NE(error.find("koi8-r"), std::string::npos) << error;
    EXPECT_FALSE(velwin::standard::load_document("<aiml><category>", "broken.aiml", error));
    EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
}

TEST(StandardInternational, TablesAndVariablesInWindows1252) {
    // Personalities made for the native dialect keep single-byte files.
    Personality p({aiml(cat("WHO", "<bot name=\"name\"/>") + cat("P *", "<person2/>"))},
                  {{"bot.txt", "\nbotname=Z\xF6rva\n"}, {"person2.txt", "' M\xC9 ' ' t\xE9 '\n"}});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("who"), "Zörva");
    EXPECT_EQ(p.ask("p mé"), "té");
}
