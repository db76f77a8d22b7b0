// The master commands: a word (any letter case) and optional arguments, given
// in chat after the trigger or typed after "//". Commands answer only through
// the outgoing queue; an unknown word does nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace talvoro {
struct RobotContext;
}

namespace talvoro::talk {

class OutgoingQueue;
class ZorvaBinding;

class CommandRunner {
  public:
    CommandRunner(RobotContext& context, OutgoingQueue& queue, ZorvaBinding& binding);

    // A master's command as it came from chat: its bytes are read by the
    // wire's rule first, so "say" passes the text on and the queue writes it
    // in the encoding of the robot's own client.
    void RunCommand(const QByteArray& wireText);
    // A command typed by the operator.
    void RunCommandText(const QString& text);

    // "disconnect": closes connection 0 and stops reconnecting (set by the
    // composition root; unset, the word does nothing).
    std::function<void()> disconnect;

    // The line "ver" queues.
    static QByteArray versionLine();

  private:
    void changeBotType(const QString& arguments);

    RobotContext& ctx_;
    OutgoingQueue& queue_;
    ZorvaBinding& binding_;
};

} // namespace talvoro::talk
