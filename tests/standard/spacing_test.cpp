// White space in templates as AIML 2.0 bots write them: the file's layout
// (line breaks and indentation) is not text, elements written side by side
// answer side by side, and what the template writes between them stays.
#include "standard_testutil.h"

using namespace standardtest;

namespace {

// A Roman-numeral reduction as such bots are laid out: one digit a
// reduction, each answered by a <condition> or a template on lines of
// its own, the reductions written side by side.
const std::string kRoman = R"(
<category><pattern>ROMAN *</pattern>
<template>
  <think><set var="digits"><explode><star/></explode></set></think>
  <srai>ROMAN DIGITS <get var="digits"/></srai>
</template>
</category>
<category><pattern>ROMAN DIGITS * * * *</pattern>
<template><srai>THOUSANDS <star/></srai><srai>HUNDREDS <star index="2"/></srai><srai>TENS <star index="3"/></srai><srai>UNITS <star index="4"/></srai></template>
</category>
<category><pattern>THOUSANDS *</pattern>
<template>
  <think><set var="d"><star/></set></think>
  <condition var="d">
    <li value="1">
      M
    </li>
    <li value="2">MM</li>
    <li></li>
  </condition>
</template>
</category>
<category><pattern>HUNDREDS 9</pattern>
<template>
  CM
</template>
</category>
<category><pattern>TENS 8</pattern>
<template>
  LXXX
</template>
</category>
<category><pattern>UNITS 7</pattern>
<template>
  <random>
    <li>
      VII
    </li>
  </random>
</template>
</category>
)";

}  // namespace

TEST(StandardSpacing, Table) {
    const std::vector<Case> cases = {
        {"reductions side by side answer side by side", kRoman, {{"roman 1987", "MCMLXXXVII"}}},
        {"what the template writes between elements stays",
         cat("A", "x") + cat("B", "\n  y\n") + cat("AB", "<srai>A</srai> <srai>B</srai>|<srai>A</srai><srai>B</srai>"),
         {{"ab", "x y|xy"}}},
        {"a space written inside an item stays; the layout around it goes",
         cat("MOOD", "I am<condition name=\"m\"><li value=\"a\"> happy</li></condition> and "
                     "<condition name=\"m\"><li value=\"a\">\n   glad\n  </li></condition>.") +
             cat("SET", "<think><set name=\"m\">a</set></think>ok"),
         {{"set", "ok"}, {"mood", "I am happy and glad."}}},
        {"an empty element between lines leaves one space",
         cat("T", "one\n<think>x</think>\ntwo"), {{"t", "one two"}}},
        {"loop rounds keep the spacing the template writes",
         cat("COUNT TO *", "<think><set var=\"i\">0</set></think>\n<condition var=\"i\">\n"
                           "  <li><value><star/></value></li>\n"
                           "  <li><set var=\"i\"><map name=\"successor\"><get var=\"i\"/></map></set> <loop/></li>\n"
                           "</condition>"),
         {{"count to 3", "1 2 3"}}},
        {"loop rounds written on lines of their own",
         cat("BD", "<think><set var=\"l\">a</set></think><condition var=\"l\">\n"
                   "  <li value=\"a\"><think><set var=\"l\">b</set></think>B <loop/></li>\n"
                   "  <li value=\"b\">\n    <think><set var=\"l\">c</set></think>\n    D\n    <loop/>\n  </li>\n"
                   "  <li value=\"c\"></li>\n</condition>|<condition var=\"l\"><li value=\"c\">B<think><set var=\"l\">d</set></think><loop/></li>"
                   "<li value=\"d\">D</li></condition>"),
         {{"bd", "B D|BD"}}},
    };
    for (const Case& c : cases) run_case(c);
}
