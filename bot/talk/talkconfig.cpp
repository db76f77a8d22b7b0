#include "talkconfig.h"

#include "chatevent.h"
#include "console.h"
#include "settingsstore.h"

#include <QRegularExpression>

namespace talvoro::talk {

namespace {

const QString kSection = QStringLiteral("Talk");
constexpr int kLongestName = 63;

void warn(Console* console, const QString& text) {
    if (console)
        console->writeFadeLine(QStringLiteral("[BOT] [Talk] ") + text, 255, 100, 100);
}

} // namespace

QList<RobotName> TalkConfig::parseRobots(const QString& text) {
    QList<RobotName> out;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& word : text.split(separators, Qt::SkipEmptyParts)) {
        if (out.size() >= kMaxRobots)
            break;
        if (word.size() > kLongestName)
            continue;
        QString name = word;
        // The same grammar the server's names follow: "#N" of a second
        // logon, then "@Gateway".
        const qsizetype hash = name.lastIndexOf(QLatin1Char('#'));
        if (hash > 0) {
            bool digits = hash + 1 < name.size();
            for (qsizetype i = hash + 1; i < name.size(); ++i)
                digits = digits && name[i].isDigit();
            if (digits)
                name.truncate(hash);
        }
        RobotName r;
        const qsizetype at = name.lastIndexOf(QLatin1Char('@'));
        if (at > 0 && at + 1 < name.size()) {
            r.gateway = foldNameCase(name.mid(at + 1));
            name.truncate(at);
        }
        r.account = foldNameCase(name);
        if (!r.account.isEmpty() && !out.contains(r))
            out.append(r);
    }
    return out;
}

bool TalkConfig::isListedRobot(const QString& account, const QString& gateway) const {
    for (const RobotName& r : robots)
        if (r.account == account && r.gateway == gateway)
            return true;
    return false;
}

TalkConfig TalkConfig::read(SettingsStore& store, Console* console) {
    TalkConfig c;
    const QString answer = store.readSetting(kSection, QStringLiteral("Answer")).trimmed();
    if (answer.compare(QLatin1String("addressed"), Qt::CaseInsensitive) == 0)
        c.answer = AnswerMode::Addressed;
    else if (answer.compare(QLatin1String("whispers"), Qt::CaseInsensitive) == 0)
        c.answer = AnswerMode::Whispers;
    else if (!answer.isEmpty() && answer.compare(QLatin1String("all"), Qt::CaseInsensitive) != 0)
        warn(console, QStringLiteral("Answer \"%1\" is none of all, addressed, whispers; every line is answered.")
                          .arg(answer.left(40)));

    const QString budget = store.readSetting(kSection, QStringLiteral("AnswersPerMinute")).trimmed();
    if (!budget.isEmpty()) {
        bool number = false;
        const int v = budget.toInt(&number);
        if (number && v >= 0 && v <= 60)
            c.answersPerMinute = v;
        else
            warn(console, QStringLiteral("AnswersPerMinute \"%1\" is not 0 to 60; %2 it is.")
                              .arg(budget.left(40))
                              .arg(kDefaultAnswersPerMinute));
    }
    c.robots = parseRobots(store.readSetting(kSection, QStringLiteral("Robots")));
    return c;
}

} // namespace talvoro::talk
