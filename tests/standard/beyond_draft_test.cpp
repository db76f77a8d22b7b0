// Elements bots use beyond AIML 2.0 answer as text a chatter can read:
// an HTML link with its address, the rich media of AIML 2.1 as their text,
// their address or a new line, and an element of no known name (a name
// misspelt, HTML) as its content; never as markup.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardBeyondDraft, Table) {
    const std::vector<Case> cases = {
        {"an HTML link says its text and its address",
         cat("LINK", "See <a href=\"https://example.org/faq\">our FAQ</a>, <a href=\"https://x.org\">https://x.org</a>, "
                     "<a href=\"https://y.org\"/>.") +
             cat("IMG", "<img src=\"https://x.org/a.png\" alt=\"a cat\"/> <img src=\"https://x.org/b.png\"/>"),
         {{"link", "See our FAQ (https://example.org/faq), https://x.org, https://y.org."},
          {"img", "a cat (https://x.org/a.png) https://x.org/b.png"}}},
        {"buttons and replies say their text, with an address when they have one",
         cat("ASK", "Pick one: <button><text>Yes</text><postback>YES</postback></button> "
                    "<reply><text>No</text><postback>NO</postback></reply> "
                    "<button><text>Help</text><url>https://x.org/help</url></button> <button>Later</button>"),
         {{"ask", "Pick one: Yes No Help (https://x.org/help) Later"}}},
        {"links, images and videos",
         cat("MEDIA", "<link><text>the docs</text><url>https://x.org/docs</url></link>; "
                      "<image>https://x.org/c.png</image>; <video>https://x.org/v.mp4</video>"),
         {{"media", "the docs (https://x.org/docs); https://x.org/c.png; https://x.org/v.mp4"}}},
        {"split and delay start a new line; the seconds are not said",
         cat("LINES", "one<split/>two<delay>3</delay>three"), {{"lines", "one<br>two<br>three"}}},
        {"a card, a carousel and lists: each part on a line of its own",
         cat("CARD", "<card><image>https://x.org/p.png</image><title>Pizza</title><subtitle>hot</subtitle>"
                     "<button><text>Order</text><postback>ORDER</postback></button></card>") +
             cat("CAROUSEL", "<carousel><card><title>A</title></card><card><title>B</title></card></carousel>") +
             cat("LISTS", "<list><item>tea</item><item>milk</item></list>|<olist><item>first</item><item>second</item></olist>"),
         {{"card", "https://x.org/p.png<br>Pizza<br>hot<br>Order"}, {"carousel", "A<br>B"},
          {"lists", "tea<br>milk|1. first<br>2. second"}}},
        {"a misspelt element and HTML keep their content, never their markup",
         cat("SAY *", "You said <peron><star/></peron>, <b>really</b> <em>so</em>.") ,
         {{"say I am here", "You said I am here, really so."}}},
    };
    for (const Case& c : cases) run_case(c);
}
