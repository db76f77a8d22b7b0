// What a chatter said and was told lately: <request index>, <response
// index> and <input index>, counted back from the line being answered.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardHistory, Table) {
    const std::string show = "[<request/>][<request index=\"2\"/>][<response/>][<response index=\"2\"/>]"
                             "[<input/>][<input index=\"2\"/>]";
    const std::vector<Case> cases = {
        {"request and response: 1 is the one before this line",
         cat("ONE", "First.") + cat("TWO", "Second.") + cat("THREE", "Third.") + cat("SHOW", show),
         {{"one", "First."}, {"two. three", "Second. Third."},
          {"show", "[two. three][one][Second. Third.][First.][show][three]"}}},
        {"nothing said yet", cat("SHOW", show), {{"show", "[][][][][show][]"}}},
        {"an index past what is kept answers nothing",
         cat("OLD", "[<request index=\"17\"/>][<response index=\"17\"/>]") + cat("*", "ok"),
         {{"a", "ok"}, {"old", "[][]"}}},
    };
    for (const Case& c : cases) run_case(c);
}
