// The Settings page: the robot's settings backend through its port. JSON
// values are checked for their shape here (a switch is true or false, a
// number a whole number); what a value may be is the backend's rule, the
// one the robot applies when it loads Config.ini.
#include "webconsole.h"

#include "robotport.h"
#include "webreply.h"

#include <QJsonArray>
#include <cmath>

namespace talvoro::web {

namespace {

QString typeWord(SettingField::Type type) {
    switch (type) {
    case SettingField::Type::Bool: return QStringLiteral("bool");
    case SettingField::Type::Number: return QStringLiteral("number");
    case SettingField::Type::Text: return QStringLiteral("text");
    case SettingField::Type::Char: return QStringLiteral("char");
    case SettingField::Type::Ranks: return QStringLiteral("ranks");
    }
    return {};
}

QString appliesWord(SettingField::Applies applies) {
    switch (applies) {
    case SettingField::Applies::Now: return QStringLiteral("now");
    case SettingField::Applies::NextConnection: return QStringLiteral("next connection");
    case SettingField::Applies::NextStart: return QStringLiteral("next start");
    }
    return {};
}

QJsonObject fieldJson(const SettingField& f) {
    QJsonObject o{{QStringLiteral("id"), f.id()},
                  {QStringLiteral("section"), f.section},
                  {QStringLiteral("key"), f.key},
                  {QStringLiteral("type"), typeWord(f.type)},
                  {QStringLiteral("applies"), appliesWord(f.applies)},
                  {QStringLiteral("saved"), f.saved},
                  {QStringLiteral("available"), f.available},
                  {QStringLiteral("note"), f.note}};
    switch (f.type) {
    case SettingField::Type::Bool:
        o.insert(QStringLiteral("value"), f.value == QLatin1String("True"));
        break;
    case SettingField::Type::Number:
        o.insert(QStringLiteral("value"), f.value.toLongLong());
        o.insert(QStringLiteral("min"), f.lowest);
        o.insert(QStringLiteral("max"), f.highest);
        o.insert(QStringLiteral("default"), f.fallback);
        break;
    case SettingField::Type::Ranks: {
        QJsonObject ranks;
        for (const QString& pair : f.value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            ranks.insert(pair.section(QLatin1Char(':'), 0, 0), pair.section(QLatin1Char(':'), 1).toInt());
        QJsonArray commands;
        for (const auto& [word, rank] : f.commands)
            commands.append(QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("default"), rank}});
        o.insert(QStringLiteral("value"), ranks);
        o.insert(QStringLiteral("commands"), commands);
        break;
    }
    case SettingField::Type::Text:
        o.insert(QStringLiteral("maxLength"), f.longest);
        o.insert(QStringLiteral("value"), f.value);
        break;
    case SettingField::Type::Char:
        o.insert(QStringLiteral("value"), f.value);
        break;
    }
    return o;
}

// The JSON value as the text Config.ini holds, or "" with why it has the wrong shape.
QString asText(const SettingField& f, const QJsonValue& v, QString* why) {
    switch (f.type) {
    case SettingField::Type::Bool:
        if (!v.isBool()) *why = QStringLiteral("true or false");
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case SettingField::Type::Number: {
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 2e9) {
            *why = QStringLiteral("a whole number from %1 to %2").arg(f.lowest).arg(f.highest);
            return {};
        }
        return QString::number(qint64(d));
    }
    case SettingField::Type::Ranks: {
        if (!v.isObject()) {
            *why = QStringLiteral("an object of command words and ranks");
            return {};
        }
        QStringList pairs;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const double d = it.value().toDouble(-1);
            if (!it.value().isDouble() || std::floor(d) != d || d < 0 || d > 200) {
                *why = QStringLiteral("%1: a rank from 0 to 200").arg(it.key().left(32));
                return {};
            }
            // The backend judges the word; a space or colon in it never reaches the file as two.
            if (it.key().contains(QLatin1Char(' ')) || it.key().contains(QLatin1Char(':')) || it.key().isEmpty()) {
                *why = QStringLiteral("there is no command %1").arg(it.key().left(32));
                return {};
            }
            pairs << QStringLiteral("%1:%2").arg(it.key()).arg(qint64(d));
        }
        return pairs.join(QLatin1Char(' '));
    }
    case SettingField::Type::Text:
    case SettingField::Type::Char:
        if (!v.isString()) *why = QStringLiteral("text");
        return v.toString();
    }
    return {};
}

} // namespace

WebConsole::Reply WebConsole::settingsApi(const QJsonObject& input, bool post) {
    SettingsControl* settings = robot_.liveSettings();
    if (!settings) return errorReply(409, QStringLiteral("this robot offers no settings to change"));
    auto all = [settings] {
        QJsonArray fields;
        for (const SettingField& f : settings->fields()) fields.append(fieldJson(f));
        return fields;
    };
    if (!post) return jsonReply(200, {{QStringLiteral("fields"), all()}});

    const QJsonValue values = input.value(QStringLiteral("values"));
    if (!values.isObject() || values.toObject().isEmpty())
        return errorReply(400, QStringLiteral("values: an object of setting ids and values"));
    QHash<QString, SettingField> known;
    for (const SettingField& f : settings->fields()) known.insert(f.id(), f);
    QList<QPair<QString, QString>> asked;
    QJsonObject refused;
    const QJsonObject given = values.toObject();
    for (auto it = given.begin(); it != given.end(); ++it) {
        const auto f = known.constFind(it.key());
        if (f == known.cend()) {
            refused.insert(it.key().left(64), QStringLiteral("no such setting"));
            continue;
        }
        QString why;
        const QString text = asText(*f, it.value(), &why);
        if (!why.isEmpty()) refused.insert(it.key(), why);
        else asked.append({it.key(), text});
    }
    if (refused.isEmpty()) {
        const SettingsOutcome outcome = settings->change(asked, QStringLiteral("operator"));
        for (const auto& [id, why] : outcome.refused) refused.insert(id, why);
        if (refused.isEmpty() && !outcome.ok) return errorReply(500, outcome.error);
        if (refused.isEmpty()) {
            QJsonObject applied;
            for (const QString& id : outcome.saved)
                applied.insert(id, appliesWord(known.value(id).applies));
            rosterFull_ = true; // ranks per command do not show, but protect and the lists' rules may
            return jsonReply(200, {{QStringLiteral("saved"), QJsonArray::fromStringList(outcome.saved)},
                                   {QStringLiteral("applied"), applied},
                                   {QStringLiteral("fields"), all()}});
        }
    }
    const QString first = refused.begin().key();
    return jsonReply(400, {{QStringLiteral("error"),
                            QStringLiteral("%1: %2").arg(first.section(QLatin1Char('.'), 1), refused.begin()->toString())},
                           {QStringLiteral("fields"), refused}});
}

} // namespace talvoro::web
