// A RobotPort over a RobotActions that a test fills: for a front end tested
// without a robot behind it. Typed lines follow the robot's own send box
// rule; console lines go to the given console.
#pragma once

#include "console.h"
#include "robotactions.h"
#include "robotport.h"
#include "settingsstore.h"
#include "typedline.h"

#include <QList>
#include <functional>

namespace talvoro::testing {

class ActionsPort : public RobotPort {
public:
    ActionsPort(RobotActions& actions, SettingsStore& store, Console& console, std::function<void()> reload)
        : actions_(actions), store_(store), console_(console), reload_(std::move(reload)) {}

    RobotStatus status() override { return {}; }
    QList<ChannelMember> users() override { return {}; }
    // Kept, so a test can tell the front end what a robot would.
    void addObserver(RobotObserver* o) override {
        if (!observers.contains(o)) observers.append(o);
    }
    void removeObserver(RobotObserver* o) override { observers.removeAll(o); }
    QList<RobotObserver*> observers;
    bool loggedOn() override { return actions_.isLoggedOn && actions_.isLoggedOn(); }
    void connect() override {
        if (actions_.openConnection) actions_.openConnection(0);
    }
    void disconnect() override {
        if (actions_.closeConnection) actions_.closeConnection(0);
    }
    bool reload() override {
        if (reload_) reload_();
        return true;
    }
    void clearQueue() override {}
    void submitLine(const QString& text) override { submitTypedLine(text, store_, actions_); }
    void shutdown() override {
        if (actions_.exitEngine) actions_.exitEngine();
    }
    QueueVerdict queueLine(const QString&, const LineSource&) override { return QueueVerdict::NotLoggedOn; }
    int queuedBy(const QString&) override { return 0; }
    keeper::Keeper* keeper() override { return nullptr; }
    store::KeeperStore* keeperStore() override { return nullptr; }
    ScriptControl* scripts() override { return nullptr; }
    QString homeDir() override { return {}; }
    void note(const QString& text, Rgb color) override { console_.writeFadeLine(text, color.r, color.g, color.b); }
    QString replaceAscii(const QString& text) override {
        return actions_.replaceAscii ? actions_.replaceAscii(text) : text;
    }

private:
    RobotActions& actions_;
    SettingsStore& store_;
    Console& console_;
    std::function<void()> reload_;
};

} // namespace talvoro::testing
