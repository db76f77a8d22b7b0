#include "mainwindow.h"

#include "aboutbox.h"
#include "artwork.h"
#include "configdialog.h"
#include "console.h"
#include "newsfetcher.h"
#include "robotport.h"
#include "sendbox.h"
#include "settings.h"
#include "settingsstore.h"
#include "textroutines.h"
#include "traycompanion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>

namespace talvoro {

namespace {

// The console with a strip along its top that text never scrolls into: the
// channel name sits there, over the console's corner.
class ConsoleEdit : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    void keepTopFree(int pixels) { setViewportMargins(0, pixels, 0, 0); }
};

ConsoleEdit* makeConsole(QWidget* parent) {
    auto* edit = new ConsoleEdit(parent);
    edit->setObjectName(QStringLiteral("txtChat"));
    return edit;
}

QFont tahoma(bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(8.25);
    f.setBold(bold);
    return f;
}

} // namespace

MainWindow::MainWindow(std::function<bool()> trayAvailable, QWidget* parent)
    : QMainWindow(parent), console_(makeConsole(nullptr)), surface_(*console_),
      tray_(std::make_unique<TrayCompanion>(*this, std::move(trayAvailable))) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Talvoro 2"));
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(tahoma());
    setStyleSheet(QStringLiteral("QMainWindow, QWidget#central { background-color: rgb(0, 0, 32); "
                                 "color: rgb(224, 224, 224); }"));
    showMessage = [this](const QString& text) { makeMessageBox(text)->exec(); };
    buildWidgets();
    buildMenus();
    // Fixed size, menu bar included: no resizing border, no maximise.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    newsTimer_.setSingleShot(true);
    newsTimer_.setInterval(1000);
    connect(&newsTimer_, &QTimer::timeout, this, [this] {
        news_->fetch(newsUrl_, [this](const QString& text) { showNews(text); });
    });
    news_ = new NewsFetcher(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildWidgets() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    central->setFixedSize(489, 333);
    setCentralWidget(central);

    console_->setParent(central);
    console_->setGeometry(8, 8, 473, 276);
    console_->setReadOnly(true);
    console_->setAcceptRichText(false);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(9);
    console_->setFont(arial);
    console_->document()->setDefaultFont(arial);
    console_->setStyleSheet(QStringLiteral("QTextEdit { background-color: black; color: white; "
                                           "border: 1px solid rgb(48, 48, 96); }"));

    queue_ = new QListWidget(central);
    queue_->setObjectName(QStringLiteral("List1"));
    queue_->setGeometry(8, 280, 473, 17);
    queue_->setFocusPolicy(Qt::NoFocus);
    queue_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    queue_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    queue_->setStyleSheet(QStringLiteral("QListWidget { background-color: rgb(0, 0, 16); color: "
                                         "white; border: 0; padding: 0; } QListWidget::item { "
                                         "padding: 0; margin: 0; }"));

    sendBox_ = new QPlainTextEdit(central);
    sendBox_->setObjectName(QStringLiteral("txtSend"));
    sendBox_->setGeometry(8, 304, 425, 21);
    sendBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sendBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sendBox_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: rgb(0, 0, 16); "
                                           "color: rgb(224, 224, 224); border: 1px solid rgb(48, "
                                           "48, 96); }"));
    sendBox_->document()->setDocumentMargin(2);
    sendBox_->installEventFilter(this);
    connect(sendBox_, &QPlainTextEdit::textChanged, this, &MainWindow::limitSendBox);

    sent_ = new QLabel(QStringLiteral("0"), central);
    sent_->setObjectName(QStringLiteral("lblSent"));
    sent_->setGeometry(432, 307, 49, 17);
    sent_->setAlignment(Qt::AlignCenter);
    sent_->setFont(tahoma(true));
    sent_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    channelName_ = new QLabel(central); // the channel the robot is in, once it is in one
    channelName_->setObjectName(QStringLiteral("lblActiveChannelName"));
    channelName_->setGeometry(304, 8, 153, 17);
    channelName_->setAlignment(Qt::AlignCenter);
    channelName_->setStyleSheet(
        QStringLiteral("color: rgb(224, 224, 224); background: transparent;"));
    channelName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No console line may run under the label: the console's text area starts
    // below the label's bottom edge, across the whole width.
    console_->ensurePolished(); // the style sheet sets the frame
    const int textTop = channelName_->geometry().bottom() + 1 - console_->y();
    static_cast<ConsoleEdit*>(console_)->keepTopFree(textTop - console_->frameWidth());
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setStyleSheet(QStringLiteral("QMenuBar { background-color: rgb(0, 0, 32); color: rgb(224, "
                                      "224, 224); } QMenuBar::item:selected { background: rgb(48, "
                                      "48, 112); }"));
    auto item = [this](QWidget* where, const char* name, const QString& text, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        where->addAction(a);
        return a;
    };
    auto connectTo = [this] {
        if (s_.robot) s_.robot->connect();
    };
    auto disconnectFrom = [this] {
        if (s_.robot) s_.robot->disconnect();
    };

    QMenu* bot = bar->addMenu(QStringLiteral("Bot"));
    item(bot, "mnuConnect", QStringLiteral("Connect"), connectTo);
    item(bot, "mnuDisconnect", QStringLiteral("Disconnect"), disconnectFrom);
    bot->addSeparator();
    item(bot, "mnuExit", QStringLiteral("Exit"), [this] { close(); });

    QMenu* settings = bar->addMenu(QStringLiteral("Settings"));
    item(settings, "mnuConfig", QStringLiteral("Configuration"), [this] { openConfiguration(); });
    item(settings, "mnuReload", QStringLiteral("Reload Configuration"), [this] {
        if (s_.robot) s_.robot->reload();
    });

    item(bar, "mnuBarConnect", QStringLiteral("Connect"), connectTo);
    item(bar, "mnuBarDisconnect", QStringLiteral("Disconnect"), disconnectFrom);

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    logging_ = item(window, "mnuLogging", QStringLiteral("Logging To File"),
                    [this] { toggleLogging(); });
    logging_->setCheckable(true);
    trayItem_ = item(window, "mnuTray", QStringLiteral("Minimize To Tray"), [this] { toggleTray(); });
    trayItem_->setCheckable(true);
    trayItem_->setChecked(true);
    window->addSeparator();
    item(window, "mnuClear", QStringLiteral("Clear Window"), [this] { surface_.clear(); });

    QMenu* about = bar->addMenu(QStringLiteral("About"));
    item(about, "mnuAbout", QStringLiteral("About"), [this] { openAbout(); });
}

ConfigDialog* MainWindow::configDialog() const { return config_; }

AboutBox* MainWindow::aboutBox() const { return about_; }

class MainWindow::ChannelWatch : public RobotObserver {
public:
    explicit ChannelWatch(QLabel* label) : label_(label) {}
    void chatEvent(const ChatEvent& event) override {
        if (event.kind() == ChatEventKind::Channel) label_->setText(event.text);
    }
    void disconnected() override { label_->clear(); }

private:
    QLabel* label_;
};

void MainWindow::attach(WindowServices services) {
    if (s_.robot && channelWatch_) s_.robot->removeObserver(channelWatch_.get());
    s_ = std::move(services);
    if (!s_.robot) return;
    if (!channelWatch_) channelWatch_ = std::make_unique<ChannelWatch>(channelName_);
    s_.robot->addObserver(channelWatch_.get());
    channelName_->setText(s_.robot->status().channel);
}

QAction* MainWindow::menuAction(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

// The check mark has already flipped when triggered arrives.
void MainWindow::toggleLogging() {
    const bool on = logging_->isChecked();
    if (s_.settings) s_.settings->logging = on;
    if (s_.store)
        s_.store->writeSetting(QStringLiteral("Stored"), QStringLiteral("Logging"),
                               on ? QStringLiteral("True") : QStringLiteral("False"));
}

void MainWindow::toggleTray() {
    const bool on = trayItem_->isChecked();
    if (s_.settings) s_.settings->tray = on;
    if (s_.store)
        s_.store->writeSetting(QStringLiteral("Stored"), QStringLiteral("Tray"),
                               on ? QStringLiteral("True") : QStringLiteral("False"));
}

void MainWindow::limitSendBox() {
    const QString text = sendBox_->toPlainText();
    if (text.size() <= kSendBoxMaxLength) return;
    QTextCursor cursor = sendBox_->textCursor();
    const int pos = std::min(cursor.position(), kSendBoxMaxLength);
    sendBox_->setPlainText(text.left(kSendBoxMaxLength));
    cursor = sendBox_->textCursor();
    cursor.setPosition(pos);
    sendBox_->setTextCursor(cursor);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sendBox_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && s_.robot &&
            enterSends(key->modifiers().testFlag(Qt::ControlModifier), *s_.robot)) {
            // The box holds "\n" line ends; the robot cuts lines at "\r\n".
            QString text = sendBox_->toPlainText();
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            s_.robot->submitLine(text);
            sendBox_->clear();
            return true; // the box ends up empty, with no line break left behind
        }
        // Ctrl+Enter never sends; like Enter that does not send, it breaks
        // the line (the box itself ignores Enter with Ctrl).
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            sendBox_->insertPlainText(QStringLiteral("\n"));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::startNews(const QString& url, int delayMs) {
    newsUrl_ = url;
    if (url.isEmpty()) return;
    newsTimer_.setInterval(delayMs);
    newsTimer_.start();
}

void MainWindow::showNews(const QString& text) {
    if (s_.robot) writeNews(*s_.robot, text);
}

void MainWindow::openConfiguration() {
    if (config_) {
        config_->raise();
        config_->activateWindow();
        return;
    }
    if (!s_.store || !s_.settings || !s_.vault || !s_.console) return;
    RobotPort* robot = s_.robot;
    config_ = new ConfigDialog({*s_.store, *s_.settings, *s_.vault, *s_.console,
                                [robot] {
                                    if (robot) robot->reload();
                                }},
                               sentCount_, windowIcon(), this);
    config_->show();
}

void MainWindow::openAbout() {
    if (!about_) about_ = new AboutBox(windowIcon(), this);
    about_->show();
    about_->raise();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !trayItem_->isChecked())
        return;
    // Hiding from inside the state change confuses some window managers; by
    // the time the deferred call runs, the state may have moved on.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && isVisible() && trayItem_->isChecked() && !tray_->iconShown())
            tray_->hideToTray();
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (placed_) return;
    placed_ = true; // centred when it first opens, then where the operator puts it
    if (QScreen* s = screen()) move(s->availableGeometry().center() - frameGeometry().center() + pos());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (exiting_) return;
    exiting_ = true;
    if (s_.robot) s_.robot->shutdown();
    // The program ends with its main window, whatever else is open.
    QCoreApplication::quit();
}

std::unique_ptr<QMessageBox> MainWindow::makeMessageBox(const QString& text) {
    // Over the window once it shows; before that (start-up) the window still
    // sits at the screen's corner, so the box centres on the screen instead.
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QStringLiteral("Talvoro"), text,
                                             QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setWindowIcon(windowIcon());
    return box;
}

void MainWindow::messageBox(const QString& text) {
    if (showMessage) showMessage(text);
}

void MainWindow::queueAppend(const QString& line) {
    auto* item = new QListWidgetItem(line);
    // One row fills the list (it has no border), so a second line never
    // shows in part below the first.
    item->setSizeHint(queue_->size());
    queue_->addItem(item);
}

void MainWindow::queueRemoveFirst() {
    if (queue_->count() > 0) delete queue_->takeItem(0);
}

void MainWindow::queueClear() { queue_->clear(); }

void MainWindow::setSentCount(int count) {
    sentCount_ = count;
    sent_->setText(QString::number(count));
}

void MainWindow::setLoggingChecked(bool on) { logging_->setChecked(on); }

void MainWindow::setTrayChecked(bool on) { trayItem_->setChecked(on); }

void MainWindow::closeProgram() { close(); }

} // namespace talvoro
