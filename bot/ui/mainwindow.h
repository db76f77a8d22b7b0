// "Talvoro 2": the console, the queue list, the send box, the sent counter,
// the menus and the tray companion. It shows what the robot writes and hands
// every operator command to the robot's actions; no protocol logic lives
// here. Created before the robot (whose console writes into it), then given
// the robot's port with attach(); both live until the program ends.
#pragma once

#include "robotview.h"
#include "texteditsurface.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QTextEdit;

namespace talvoro {

class AboutBox;
class ConfigDialog;
class Console;
class NewsFetcher;
class PasswordVault;
class RobotPort;
class SettingsStore;
class TrayCompanion;
struct Settings;

// The robot's port, and the settings the configuration dialog edits.
struct WindowServices {
    SettingsStore* store = nullptr;
    Settings* settings = nullptr;
    PasswordVault* vault = nullptr;
    Console* console = nullptr;
    RobotPort* robot = nullptr;
};

class MainWindow : public QMainWindow, public RobotView {
    Q_OBJECT
public:
    // trayAvailable: empty asks the desktop at each minimise.
    explicit MainWindow(std::function<bool()> trayAvailable = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    ConsoleSurface& consoleSurface() { return surface_; }
    // The robot's port must outlive the window's use of it: the window
    // watches it for the channel the robot is in.
    void attach(WindowServices services);

    // Fetches the news once, delayMs after this call; an empty url fetches nothing.
    void startNews(const QString& url, int delayMs = 1000);
    // Writes the news pieces of a fetched text.
    void showNews(const QString& text);

    // RobotView
    void messageBox(const QString& text) override;
    void queueAppend(const QString& line) override;
    void queueRemoveFirst() override;
    void queueClear() override;
    void setSentCount(int count) override;
    void setLoggingChecked(bool on) override;
    void setTrayChecked(bool on) override;
    void closeProgram() override;

    int sentCount() const { return sentCount_; }

    // The widgets, for the program's own tests.
    QTextEdit* console() const { return console_; }
    QPlainTextEdit* sendBox() const { return sendBox_; }
    QListWidget* queueList() const { return queue_; }
    QLabel* channelLabel() const { return channelName_; }
    QLabel* sentLabel() const { return sent_; }
    QAction* menuAction(const QString& objectName) const;
    TrayCompanion& tray() { return *tray_; }
    ConfigDialog* configDialog() const;
    AboutBox* aboutBox() const;
    bool newsPending() const { return newsTimer_.isActive(); }

    // Test seam for message boxes; the default runs makeMessageBox's box.
    std::function<void(const QString&)> showMessage;
    // A message box with an OK button, placed over the window or, while the
    // window is not shown yet, in the middle of the screen.
    std::unique_ptr<QMessageBox> makeMessageBox(const QString& text);

public slots:
    void openConfiguration();
    void openAbout();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void buildMenus();
    void toggleLogging();
    void toggleTray();
    void limitSendBox();

    QTextEdit* console_ = nullptr;
    TextEditSurface surface_;
    QListWidget* queue_ = nullptr;
    QPlainTextEdit* sendBox_ = nullptr;
    QLabel* sent_ = nullptr;
    QLabel* channelName_ = nullptr;
    QAction* logging_ = nullptr;
    QAction* trayItem_ = nullptr;
    int sentCount_ = 0;
    WindowServices s_;
    std::unique_ptr<TrayCompanion> tray_;
    QPointer<ConfigDialog> config_;
    QPointer<AboutBox> about_;
    // Shows the channel the robot is in on the label.
    class ChannelWatch;
    std::unique_ptr<ChannelWatch> channelWatch_;
    QTimer newsTimer_;
    QString newsUrl_;
    NewsFetcher* news_ = nullptr;
    bool exiting_ = false;
    bool placed_ = false;
};

} // namespace talvoro
