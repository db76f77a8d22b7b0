// Scripts and the bridges, over the port: lines heard on Discord or IRC as
// the "bridge" event, and bridge() sending through the bridge's own rules.
#include "scriptfixture.h"

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, BridgeSendsThroughTheBridgeAndSaysWhyNot) {
    write("relay", R"(
on("typed", function(ev)
  local network, text = ev.text:match("^(%S+) (.*)$")
  log(bridge(network, text))
end))");
    startHost();
    const auto typed = [&](const QString& line) { tell([&](RobotObserver& o) { o.typedLine(line); }); };
    typed("discord hello");
    EXPECT_EQ(notesWith("relay: false bridge: no bridge runs"), 1) << notesText().toStdString();

    FakeBridges bridges;
    const auto network = [](const char* name, bool enabled) {
        BridgeInfo b;
        b.network = name;
        b.enabled = enabled;
        b.state = enabled ? "up" : "off";
        return b;
    };
    bridges.list = {network("discord", true), network("irc", false)};
    port.bridgesPtr = &bridges;
    struct Case {
        const char* line;
        const char* note; // what the script logs
    };
    const Case cases[] = {
        {"discord hello *there* @everyone", "relay: true"},
        {"Discord  again", "relay: true"},
        {"irc hello", "relay: false bridge: irc is off"},
        {"matrix hello", "relay: false bridge: no network 'matrix' (discord, irc)"},
        {"discord  ", "relay: false bridge: nothing to send"},
    };
    for (const Case& c : cases) {
        const qsizetype from = port.notes.size();
        typed(c.line);
        EXPECT_EQ(notesWith(c.note, from), 1) << c.line << "\n" << notesText().toStdString();
    }
    EXPECT_EQ(bridges.sent, (QList<FakeBridges::Sent>{{"discord", "hello *there* @everyone", "script:relay"},
                                                     {"discord", " again", "script:relay"}}));
    bridges.refuse = "the bridge's share is full";
    typed("discord more");
    EXPECT_EQ(notesWith("relay: false bridge: the bridge's share is full"), 1);
    typed("discord " + QString(2001, 'x'));
    EXPECT_EQ(notesWith("relay: false bridge: a line is at most 2000 characters"), 1);
}

TEST_F(ScriptTest, ALineHeardOnABridgeIsTheBridgeEvent) {
    write("heard", R"(
on("bridge", function(ev)
  log(ev.network, ev.name, ev.text, tostring(ev.emote), ev.channel, tostring(ev.rank), tostring(ev.account))
end))");
    startHost();
    tell([](RobotObserver& o) { o.bridgeLine(BridgeLine{"discord", "Mira", "hi all", false}); });
    tell([](RobotObserver& o) { o.bridgeLine(BridgeLine{"irc", "nick", "waves", true}); });
    EXPECT_EQ(notesWith("heard: discord Mira hi all false Keep nil nil"), 1) << notesText().toStdString();
    EXPECT_EQ(notesWith("heard: irc nick waves true Keep nil nil"), 1) << notesText().toStdString();
}

} // namespace
} // namespace talvoro::scripts::testing
