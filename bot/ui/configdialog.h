// "Configuration": edits the account and connection settings of Config.ini
// and shows the message counters. Modeless; deletes itself when closed, so
// each opening reads the file afresh. Opening it sets the robot's master name
// and trigger in memory from the file. Storing is always followed by the
// settings load it is given.
#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace talvoro {

class Console;
class PasswordVault;
class SettingsStore;
struct Settings;

class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    struct Services {
        SettingsStore& store;
        Settings& settings;
        PasswordVault& vault;
        Console& console;
        std::function<void()> loadConfig;
    };

    ConfigDialog(Services services, int sessionCount, const QIcon& icon,
                 QWidget* parent = nullptr);

    // The seven clients in list order, and the code stored for each.
    static const QStringList& clientNames();
    static const QStringList& clientCodes();

    void apply();         // store the fields, then load the settings
    void applyAndClose(); // the same, then close

private:
    void fill(int sessionCount);
    void store();
    QLabel* addLabel(const QString& text, int x, int y, int w, int h);

    Services s_;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* client_ = nullptr;
    QComboBox* server_ = nullptr;
    QLineEdit* home_ = nullptr;
    QLineEdit* master_ = nullptr;
    QLineEdit* trigger_ = nullptr;
    QLabel* session_ = nullptr;
    QLabel* channel_ = nullptr;
    QLabel* whispers_ = nullptr;
    QLabel* inBot_ = nullptr;
    QLabel* total_ = nullptr;
    bool clientTyped_ = false; // the client box holds typed text, not a picked entry
};

} // namespace talvoro
