// A keeper's surroundings without a robot, for the benchmarks that drive
// the conversation and the keeper on a manual clock (simulated time): the
// settings with the keeper on, a recording console and view, connection 0
// logged on as `robot`, the conversation, and a real Keeper.db in a
// temporary folder.
#pragma once

#include "conversation.h"
#include "fakes.h"
#include "manualclock.h"
#include "robotcontext.h"
#include "sqlitestore.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace talvoro::testing {

struct KeeperBench {
    explicit KeeperBench(const QByteArray& robot)
        : ctx{settings, inMemory, console, connections, view, clock, clock, home.path()}, talk(ctx),
          db(home.path() + "/Keeper.db", nullptr) {
        settings.writeSetting("Keeper", "Enabled", "True");
        inMemory.master = "boss";
        inMemory.trigger = "!";
        connections[0].UniqueName = robot;
        connections[0].Username = robot;
        connections[0].LoggedOn = true;
        if (!db.open()) {
            std::fprintf(stderr, "cannot open Keeper.db\n");
            std::exit(1);
        }
    }

    QTemporaryDir home;
    ManualClock clock{1000};
    MemorySettings settings;
    Settings inMemory;
    RecordingConsole console;
    Connections connections;
    RecordingView view;
    RobotContext ctx;
    talk::Conversation talk;
    store::SqliteStore db;
};

} // namespace talvoro::testing
