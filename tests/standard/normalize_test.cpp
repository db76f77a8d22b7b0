// <normalize> and <denormalize> use the bot's own tables (substitutefile,
// data/denormal.txt) when it has them; without them, the built-in normal
// table and its inverse.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardNormalize, Table) {
    const std::string both = cat("N *", "<normalize><star/></normalize>|<denormalize><star/></denormalize>");
    const std::vector<std::pair<Case, std::map<std::string, std::string>>> cases = {
        {{"the built-in tables", both, {{"n I'm sure it's fine", "I am sure it is fine|I'm sure it's fine"},
                                        {"n I am sure it is fine", "I am sure it is fine|I'm sure it's fine"}}},
         {}},
        {{"the bot's own tables", both, {{"n u r here", "you are here|u r here"}, {"n you are here", "you are here|u r here"}}},
         {{"substitute.txt", "' U ' ' you '\n' R ' ' are '\n"}, {"denormal.txt", "' you ' ' u '\n' are ' ' r '\n"}}},
        {{"a bot with its own normal table and no denormal table leaves its text as it is", both,
          {{"n u are here", "you are here|you are here"}}},
         {{"substitute.txt", "' U ' ' you '\n"}}},
    };
    for (const auto& [c, files] : cases) run_case(c, files);
}
