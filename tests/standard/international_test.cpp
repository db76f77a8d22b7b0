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
    const std::string refused = "<?xml version=\"1.0\" encoding=\"x-no-such\"?><aiml><category><pattern>K</pattern><template>k</template></category></aiml>";
    // The multi-byte encodings of older sets: 你好 in GB2312 and Big5,
    // こんにちは in Shift_JIS, ПРИВЕТ in Windows-1251.
    auto doc = [](const char* enc, const std::string& pattern, const std::string& templ) {
        return std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?><aiml><category><pattern>" + pattern +
               "</pattern><template>" + templ + "</template></category></aiml>";
    };
    const std::string gb2312 = doc("GB2312", "\xC4\xE3\xBA\xC3", "gb \xC4\xE3");
    const std::string big5 = doc("Big5", "\xA7\x41 \xA6\x6E *", "big5 <star/>");
    const std::string sjis = doc("Shift_JIS", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "sjis");
    const std::string cp1251 = doc("windows-1251", "\xCF\xD0\xC8\xC2\xC5\xD2", "\xC7\xE4\xF0\xE0\xE2\xF1\xF2\xE2\xF3\xE9");
    Personality p({latin1, cp1252, bom, refused, gb2312, big5, sjis, cp1251});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("jürgen"), "ja ü");
    EXPECT_EQ(p.ask("euro"), "€ “q”");
    EXPECT_EQ(p.ask("bom"), "ö");
    EXPECT_EQ(p.ask("k"), "");
    EXPECT_EQ(p.ask("你好"), "gb 你");
    EXPECT_EQ(p.ask("你好 朋友"), "big5 朋友");
    EXPECT_EQ(p.ask("こんにちは"), "sjis");
    EXPECT_EQ(p.ask("привет"), "Здравствуй");
}

TEST(StandardInternational, RefusedEncodingSaysWhy) {
    std::string error;
    EXPECT_FALSE(velwin::standard::load_document(
        "<?xml version=\"1.0\" encoding=\"x-no-such\"?><aiml/>", "odd.aiml", error));
    EXPECT_NE(error.find("x-no-such"), std::string::npos) << error;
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
