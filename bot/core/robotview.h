// What the robot's logic needs from its front end besides the console: the
// window, the headless front end and the tests each implement it.
#pragma once

#include <QString>

namespace talvoro {

class RobotView {
public:
    virtual ~RobotView() = default;
    // A message box with an OK button (headless: one "[BOT] " line on stderr).
    virtual void messageBox(const QString& text) = 0;
    // The one-row queue list (List1).
    virtual void queueAppend(const QString& line) = 0;
    virtual void queueRemoveFirst() = 0;
    virtual void queueClear() = 0;
    // The sent counter label (lblSent).
    virtual void setSentCount(int count) = 0;
    // Check marks of "Logging To File" and "Minimize To Tray".
    virtual void setLoggingChecked(bool on) = 0;
    virtual void setTrayChecked(bool on) = 0;
    // Close the main window, which ends the program (Exit path).
    virtual void closeProgram() = 0;
};

} // namespace talvoro
