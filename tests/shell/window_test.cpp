#include "aboutbox.h"
#include "actionsport.h"
#include "artwork.h"
#include "configdialog.h"
#include "fakes.h"
#include "gateways.h"
#include "mainwindow.h"
#include "newsfetcher.h"
#include "passwordvault.h"
#include "profile.h"
#include "robotactions.h"
#include "settings.h"
#include "shelltestutil.h"
#include "traycompanion.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct Call {
    Call(QString w, QString t = {}, bool wh = false, QString to = {})
        : what(std::move(w)), text(std::move(t)), whisper(wh), target(std::move(to)) {}
    QString what;
    QString text;
    bool whisper;
    QString target;
    friend bool operator==(const Call&, const Call&) = default;
};

struct WindowFixture : ::testing::Test {
    HomeDir home{"[Talvoro]\r\nUsername=Zorv\r\nClient=VD2D\r\nServer=useast.battle.net\r\n"
                 "Home=Op Talvoro\r\n[Commands]\r\nMaster=BoB\r\nTrigger=!!x\r\n"};
    QTemporaryDir keys;
    Profile profile{home.configPath()};
    Settings settings;
    PasswordVault vault{keys.path()};
    RecordingConsole console;
    RobotActions actions;
    ActionsPort port{actions, profile, console, [this] { ++loads; }};
    QList<Call> calls;
    bool loggedOn = true;
    bool trayAvailable = false;
    int loads = 0;
    MainWindow window{[this] { return trayAvailable; }};

    WindowFixture() {
        actions.runCommand = [this](const QString& c) { calls.append({"command", c}); };
        actions.sendReply = [this](const QString& t, bool w, const QString& to) {
            calls.append({"reply", t, w, to});
        };
        actions.isLoggedOn = [this] { return loggedOn; };
        actions.exitEngine = [this] { calls.append({"exit"}); };
        actions.replaceAscii = [](const QString& t) { return t.toUpper(); };
        actions.openConnection = [this](uint16_t i) { calls.append({"open", QString::number(i)}); };
        window.showMessage = [this](const QString& t) { calls.append({"box", t}); };
        window.attach({&profile, &settings, &vault, &console, &port});
    }

    void typeAndEnter(const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        window.sendBox()->setPlainText(text);
        window.sendBox()->moveCursor(QTextCursor::End);
        QTest::keyClick(window.sendBox(), Qt::Key_Return, mods);
    }
    QString inBot() { return profile.readSetting("Stored", "InBot"); }
};

TEST_F(WindowFixture, LooksLikeTheRobotsWindow) {
    EXPECT_EQ(window.windowTitle(), "Talvoro 2");
    EXPECT_EQ(window.sentLabel()->text(), "0");
    EXPECT_EQ(window.findChild<QLabel*>("lblActiveChannelName")->text(), ""); // in no channel yet
    QStringList menus;
    for (QAction* a : window.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Bot", "Settings", "Connect", "Disconnect", "Window", "About"}));
    EXPECT_TRUE(window.menuAction("mnuTray")->isChecked());
    window.setSentCount(7);
    EXPECT_EQ(window.sentLabel()->text(), "7");
    window.queueAppend("one");
    window.queueAppend("two");
    window.queueRemoveFirst();
    EXPECT_EQ(window.queueList()->item(0)->text(), "two");
    window.menuAction("mnuBarConnect")->trigger();
    EXPECT_EQ(calls, (QList<Call>{{"open", "0"}}));
}

TEST_F(WindowFixture, FixedSizeWithTheChannelNameClearOfTheConsoleText) {
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.centralWidget()->size(), QSize(489, 333));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size(), window.minimumSize());
    ASSERT_NE(window.windowHandle(), nullptr); // what the window manager is told
    EXPECT_EQ(window.windowHandle()->minimumSize(), window.windowHandle()->maximumSize());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize before = window.size();
    window.resize(before + QSize(200, 100));
    EXPECT_EQ(window.size(), before);

    QLabel* label = window.channelLabel();
    EXPECT_EQ(label->geometry(), QRect(304, 8, 153, 17));
    EXPECT_TRUE(label->isVisible());
    // The channel the robot is in, as the server named it; none once it is gone.
    ASSERT_EQ(port.observers.size(), 1);
    for (const char* channel : {"Op Talvoro", "Clan Ärger"}) {
        ChatEvent entered;
        entered.id = uint32_t(ChatEventKind::Channel);
        entered.text = QString::fromUtf8(channel);
        port.observers[0]->chatEvent(entered);
        EXPECT_EQ(label->text(), QString::fromUtf8(channel));
    }
    port.observers[0]->disconnected();
    EXPECT_EQ(label->text(), "");

    // A line long enough to wrap right across the label's columns, then
    // enough lines to scroll.
    QTextEdit* console = window.console();
    const QString longLine = QString(60, 'W') + QString(" long top line").repeated(10);
    window.consoleSurface().insertAtEnd(longLine + "\r\n", {255, 255, 255});
    QCoreApplication::processEvents();
    QWidget* central = window.centralWidget();
    QWidget* text = console->viewport();
    const QRect textArea(text->mapTo(central, QPoint(0, 0)), text->size());
    const QRectF firstLine = console->document()->documentLayout()->blockBoundingRect(
        console->document()->firstBlock());
    const QRect firstLineOnScreen =
        firstLine.toAlignedRect().translated(text->mapTo(central, QPoint(0, 0)));
    EXPECT_LE(firstLineOnScreen.left(), label->geometry().left());
    EXPECT_GE(firstLineOnScreen.right(), label->geometry().right());
    EXPECT_FALSE(firstLineOnScreen.intersects(label->geometry()));
    EXPECT_FALSE(textArea.intersects(label->geometry())); // console text is only drawn here
    EXPECT_EQ(textArea.top(), label->geometry().bottom() + 1); // and no strip wider than needed

    for (int i = 0; i < 60; ++i) window.consoleSurface().insertAtEnd("line\r\n", {200, 200, 200});
    QCoreApplication::processEvents();
    ASSERT_GT(console->verticalScrollBar()->maximum(), 0);
    const QRect scrolledArea(text->mapTo(central, QPoint(0, 0)), text->size()); // beside the scroll bar
    EXPECT_EQ(scrolledArea.top(), textArea.top());
    EXPECT_FALSE(scrolledArea.intersects(label->geometry()));
    EXPECT_EQ(label->geometry(), QRect(304, 8, 153, 17));
}

TEST_F(WindowFixture, TheQueueListShowsExactlyOneRow) {
    window.show();
    QListWidget* queue = window.queueList();
    for (const char* line : {"first queued line", "second", "third"}) window.queueAppend(line);
    QCoreApplication::processEvents();
    const QRect shown = queue->viewport()->rect();
    EXPECT_EQ(shown.size(), QSize(473, 17));
    EXPECT_EQ(queue->visualItemRect(queue->item(0)), shown);
    EXPECT_FALSE(queue->visualItemRect(queue->item(1)).intersects(shown));

    window.queueRemoveFirst();
    QCoreApplication::processEvents();
    EXPECT_EQ(queue->item(0)->text(), "second");
    EXPECT_EQ(queue->visualItemRect(queue->item(0)), shown);
    EXPECT_FALSE(queue->visualItemRect(queue->item(1)).intersects(shown));
}

TEST_F(WindowFixture, MessageBoxesCentreOnTheScreenBeforeTheWindowShows) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto early = window.makeMessageBox("Check your configuration");
    early->show();
    QCoreApplication::processEvents();
    EXPECT_LE((early->frameGeometry().center() - screen.center()).manhattanLength(), 4);
    EXPECT_EQ(early->text(), "Check your configuration");
    early->close();

    window.show();
    auto later = window.makeMessageBox("later");
    EXPECT_EQ(later->parentWidget(), &window); // over the window once it shows
}

TEST_F(WindowFixture, SendBoxRules) {
    typeAndEnter("hello");
    typeAndEnter("//ver");
    typeAndEnter("/j somewhere");
    typeAndEnter("");
    EXPECT_EQ(calls, (QList<Call>{{"reply", "hello", false, ""},
                                  {"command", "ver"},
                                  {"reply", "/j somewhere", false, ""},
                                  {"reply", "", false, ""}}));
    EXPECT_EQ(inBot(), "3"); // the command is not counted
    EXPECT_EQ(window.sendBox()->toPlainText(), "");

    calls.clear();
    typeAndEnter("held", Qt::ControlModifier); // Ctrl+Enter never sends; it breaks the line
    EXPECT_EQ(window.sendBox()->toPlainText(), "held\n");
    loggedOn = false;
    typeAndEnter("offline too", Qt::ControlModifier);
    EXPECT_EQ(window.sendBox()->toPlainText(), "offline too\n");
    typeAndEnter("offline");                    // nor Enter while not logged on
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(window.sendBox()->toPlainText(), "offline\n");
    EXPECT_EQ(inBot(), "3");

    window.sendBox()->setPlainText(QString(300, 'x'));
    EXPECT_EQ(window.sendBox()->toPlainText().size(), 245);
}

TEST_F(WindowFixture, MenuSwitchesWriteThroughAndClearEmptiesTheConsole) {
    QAction* logging = window.menuAction("mnuLogging");
    const bool before = logging->isChecked();
    logging->trigger();
    EXPECT_EQ(profile.readSetting("Stored", "Logging"), before ? "False" : "True");
    EXPECT_EQ(settings.logging, !before);
    logging->trigger();
    EXPECT_EQ(profile.readSetting("Stored", "Logging"), before ? "True" : "False");
    EXPECT_EQ(settings.logging, before);

    window.menuAction("mnuTray")->trigger();
    EXPECT_EQ(profile.readSetting("Stored", "Tray"), "False");

    window.consoleSurface().insertAtEnd("text\r\n", {});
    window.menuAction("mnuClear")->trigger();
    EXPECT_EQ(window.console()->toPlainText(), "");

    window.menuAction("mnuReload")->trigger();
    EXPECT_EQ(loads, 1);
}

TEST_F(WindowFixture, MinimiseGoesToTheTrayOnlyWhenThereIsOne) {
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible()); // no tray: an ordinary minimise
    EXPECT_FALSE(window.tray().iconShown());
    window.showNormal();
    trayAvailable = true;

    auto minimiseToTray = [&] {
        window.setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(window.tray().iconShown());
    };
    auto expectRestored = [&](const char* how) {
        EXPECT_FALSE(window.tray().iconShown()) << how;
        EXPECT_TRUE(window.isVisible()) << how;
        EXPECT_FALSE(window.isMinimized()) << how;
    };

    // Desktops whose tray reports single clicks only, and those that report
    // double-clicks, both give the window back.
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        minimiseToTray();
        ASSERT_TRUE(window.tray().iconShown());
        EXPECT_EQ(window.tray().icon()->toolTip(), "Talvoro");
        window.tray().activate(QSystemTrayIcon::Context); // opens the menu only
        window.tray().activate(QSystemTrayIcon::MiddleClick);
        EXPECT_TRUE(window.tray().iconShown());
        window.tray().activate(reason);
        expectRestored(reason == QSystemTrayIcon::Trigger ? "click" : "double-click");
        window.tray().activate(QSystemTrayIcon::DoubleClick); // the click's own double-click
        EXPECT_TRUE(window.isVisible());
    }

    minimiseToTray();
    QMenu* menu = window.tray().icon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"Restore", "Exit"}));
    menu->actions().at(0)->trigger();
    expectRestored("Restore");

    minimiseToTray();
    window.tray().menu()->actions().at(1)->trigger(); // Exit ends the program from the tray
    EXPECT_EQ(calls, (QList<Call>{{"exit"}}));
}

TEST_F(WindowFixture, MinimiseWithTheSwitchOffStaysOnTheTaskbar) {
    trayAvailable = true;
    window.show();
    window.menuAction("mnuTray")->trigger(); // switched off: no icon
    window.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.tray().iconShown());
}

TEST_F(WindowFixture, NewsShowsEveryPieceButTheLast) {
    const std::pair<const char*, QStringList> cases[] = {
        {"one<br>two<br>", {"ONE", "TWO"}},
        {"one<br>two", {"ONE"}},
        {"no breaks", {}},
        {"a<br><br>tail", {"A", ""}},
        {"case<BR>matters<br>", {"CASE<BR>MATTERS"}},
    };
    for (const auto& [text, shown] : cases) {
        console.fades.clear();
        window.showNews(text);
        QStringList got;
        for (const FadeLine& f : console.fades) {
            got << f.text;
            EXPECT_EQ(f.color, (Rgb{255, 255, 255}));
        }
        EXPECT_EQ(got, shown) << text;
    }
    window.startNews("");
    EXPECT_FALSE(window.newsPending());
}

TEST(NewsFetcher, SendsTheAgentAndDeliversTheBodyOrNothing) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, [s, &request] {
            request += s->readAll();
            if (!request.contains("\r\n\r\n")) return;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
                     "Connection: close\r\n\r\nhi<br>caf\xe9<br>end");
            s->disconnectFromHost();
        });
    });
    NewsFetcher fetcher;
    QString body = "unset";
    fetcher.fetch(QString("http://127.0.0.1:%1/news.txt").arg(server.serverPort()),
                  [&](const QString& t) { body = t; });
    QTRY_COMPARE_WITH_TIMEOUT(body, QString::fromUtf8("hi<br>caf\xc3\xa9<br>end"), 5000);
    EXPECT_TRUE(request.contains("User-Agent: Quenlow - Battle.net Bot\r\n"));

    const quint16 port = server.serverPort();
    server.close(); // nothing listens now: the fetch fails quietly
    body = "unset";
    fetcher.fetch(QString("http://127.0.0.1:%1/news.txt").arg(port),
                  [&](const QString& t) { body = t; });
    QTRY_COMPARE_WITH_TIMEOUT(body, QString(), 5000);
}

struct DialogFixture : WindowFixture {
    ConfigDialog* open() {
        window.openConfiguration();
        return window.configDialog();
    }
    template <class T> T* child(const char* name) {
        return window.configDialog()->findChild<T*>(name);
    }
};

TEST_F(DialogFixture, FillsFromTheFileAndSetsMasterAndTrigger) {
    window.setSentCount(4);
    profile.writeSetting("Stored", "Channel", "12abc");
    profile.writeSetting("Stored", "InBot", "3");
    ConfigDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Configuration");
    EXPECT_EQ(child<QComboBox>("cboClient")->currentText(), "Diablo II");
    auto* server = child<QComboBox>("cboServer");
    EXPECT_EQ(server->count(), 50);
    EXPECT_EQ(server->itemText(0), "useast.battle.net"); // listed and stored: shown twice
    EXPECT_EQ(server->currentIndex(), 49);
    EXPECT_EQ(server->currentText(), "useast.battle.net");
    EXPECT_EQ(child<QLineEdit>("txtUsername")->text(), "Zorv");
    EXPECT_EQ(child<QLineEdit>("txtHome")->text(), "Op Talvoro");
    EXPECT_EQ(child<QLineEdit>("txtTrigger")->text(), "!");
    EXPECT_EQ(settings.trigger, "!");
    EXPECT_EQ(settings.master, "BoB"); // as stored, capitals included
    EXPECT_EQ(child<QLabel>("SessionCount")->text(), "4");
    EXPECT_EQ(child<QLabel>("ChanCount")->text(), "12abc");
    EXPECT_EQ(child<QLabel>("WhisperCount")->text(), "");
    EXPECT_EQ(child<QLabel>("TotalCount")->text(), "15");

    // Opening again brings the same dialog forward without filling it again.
    child<QLineEdit>("txtHome")->setText("edited");
    EXPECT_EQ(open(), dialog);
    EXPECT_EQ(child<QLineEdit>("txtHome")->text(), "edited");
}

TEST_F(DialogFixture, ApplyStoresTheFieldsAndLoadsTheSettings) {
    open();
    child<QLineEdit>("txtUsername")->setText("NewName");
    child<QLineEdit>("txtPassword")->setText("hunter2");
    child<QComboBox>("cboClient")->setCurrentIndex(6);
    child<QComboBox>("cboServer")->setEditText("10.0.0.5");
    child<QLineEdit>("txtHome")->setText("");
    child<QLineEdit>("txtMaster")->setText("someoneelse");
    child<QPushButton>("cmdApply")->click();

    EXPECT_EQ(loads, 1);
    EXPECT_NE(window.configDialog(), nullptr); // Apply keeps it open
    EXPECT_EQ(profile.readSetting("Talvoro", "Username"), "NewName");
    const QString stored = profile.readSetting("Talvoro", "Password");
    EXPECT_TRUE(PasswordVault::isProtected(stored));
    EXPECT_EQ(vault.reveal(stored), "hunter2");
    EXPECT_FALSE(fileBytes(home.configPath()).contains("hunter2"));
    EXPECT_EQ(profile.readSetting("Talvoro", "Client"), "PX3W");
    EXPECT_EQ(profile.readSetting("Talvoro", "Server"), "10.0.0.5");
    EXPECT_EQ(profile.readSetting("Talvoro", "Home"), "");
    EXPECT_EQ(profile.readSetting("Commands", "Master"), "BoB"); // the master box is not stored

    // Set over the list, or a code in the wrong case: StarCraft.
    child<QComboBox>("cboClient")->setEditText("Diablo 3");
    child<QPushButton>("cmdApplyClose")->click();
    EXPECT_EQ(profile.readSetting("Talvoro", "Client"), "RATS");
    EXPECT_EQ(loads, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.configDialog(), nullptr);

    profile.writeSetting("Talvoro", "Client", "vd2d");
    open();
    EXPECT_EQ(child<QComboBox>("cboClient")->currentText(), "StarCraft");
}

TEST_F(DialogFixture, OnlyAClientPickedFromTheListIsStored) {
    // What the operator does in the client box, and the code stored.
    enum class Finish { Enter, LeaveTheBox, Nothing };
    const struct {
        const char* typed;
        Finish finish;
        int downs; // Down-arrow picks after typing
        const char* stored;
    } cases[] = {
        {"diablo ii", Finish::Enter, 0, "RATS"},      // a listed name in another case
        {"Diablo II", Finish::Enter, 0, "RATS"},      // typed exactly: still typed
        {"frozen throne", Finish::LeaveTheBox, 0, "RATS"},
        {"Frozen Throne", Finish::Nothing, 0, "RATS"},
        {"", Finish::Nothing, 0, "VD2D"},             // left alone: the entry it opened on
        {"", Finish::Nothing, 1, "PX2D"},             // picked with the arrow key
        {"Brood", Finish::Enter, 2, "3RAW"},          // typed, then picked again
    };
    for (const auto& c : cases) {
        ConfigDialog* dialog = open();
        dialog->show();
        auto* client = child<QComboBox>("cboClient");
        ASSERT_EQ(client->currentText(), "Diablo II");
        if (*c.typed) {
            client->lineEdit()->selectAll();
            QTest::keyClicks(client->lineEdit(), c.typed);
            EXPECT_EQ(client->currentText(), c.typed) << c.typed; // nothing completes it
        }
        if (c.finish == Finish::Enter) QTest::keyClick(client->lineEdit(), Qt::Key_Return);
        if (c.finish == Finish::LeaveTheBox) {
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(client->lineEdit(), &out);
        }
        for (int i = 0; i < c.downs; ++i) QTest::keyClick(client, Qt::Key_Down);
        dialog->apply();
        EXPECT_EQ(profile.readSetting("Talvoro", "Client"), c.stored) << c.typed << " " << c.downs;
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        profile.writeSetting("Talvoro", "Client", "VD2D");
    }
}

TEST_F(DialogFixture, BoldLabelsAndALargerTitle) {
    loadWindowsFonts(); // as the program does: Wine's bitmap MS Sans Serif where installed
    open();
    // A real bold face, not a plain one with the bold flag set.
    auto reallyBold = [](const QFontInfo& info) {
        return info.bold() && QFontDatabase::bold(info.family(), info.styleName());
    };
    for (const char* name : {"lblUsername", "lblPassword", "lblClient", "lblServer", "lblHome",
                             "lblMaster", "lblTrigger", "lblMessages"}) {
        QLabel* l = child<QLabel>(name);
        ASSERT_NE(l, nullptr) << name;
        const QFontInfo info(l->font());
        EXPECT_TRUE(reallyBold(info)) << name << " " << info.family().toStdString();
        EXPECT_NEAR(info.pointSizeF(), 8.25, 0.5) << name;
    }
    QLabel* title = child<QLabel>("lblTitle");
    EXPECT_EQ(title->text(), "Talvoro - Config");
    const QFontInfo titleFont(title->font());
    EXPECT_NEAR(titleFont.pointSizeF(), 15, 0.5) << titleFont.family().toStdString();
    EXPECT_FALSE(titleFont.bold());
    const int titleHeight = QFontMetrics(title->font()).height();
    EXPECT_GT(titleHeight, QFontMetrics(child<QLabel>("lblHome")->font()).height() * 3 / 2);
    EXPECT_LE(titleHeight, title->height()); // and it fits its place
}

TEST_F(DialogFixture, CancelAndEscapeStoreNothing) {
    const QByteArray before = fileBytes(home.configPath());
    open();
    child<QLineEdit>("txtUsername")->setText("changed");
    child<QPushButton>("cmdCancel")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.configDialog(), nullptr);

    open();
    child<QLineEdit>("txtUsername")->setText("changed");
    QTest::keyClick(window.configDialog(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.configDialog(), nullptr);

    EXPECT_EQ(fileBytes(home.configPath()), before);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(settings.master, "BoB");
}

TEST_F(WindowFixture, ClosingReleasesTheEngine) {
    window.show();
    window.close();
    EXPECT_EQ(calls, (QList<Call>{{"exit"}}));
    window.openAbout();
    EXPECT_EQ(window.aboutBox()->windowTitle(), "Talvoro 2.0 - Orbrand");
    QTest::mouseClick(window.aboutBox()->findChild<QLabel*>("picture"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.aboutBox(), nullptr);
}

TEST(Gateways, FourGroupsOfTwelveTwelveFourAndThirteen) {
    QList<int> sizes;
    for (const Gateway& g : gateways()) sizes << int(g.addresses.size());
    EXPECT_EQ(sizes, (QList<int>{12, 12, 4, 13}));
    EXPECT_EQ(gatewayEntries().size(), 49);
    EXPECT_EQ(ConfigDialog::clientCodes().size(), ConfigDialog::clientNames().size());
}

} // namespace
