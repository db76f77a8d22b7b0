#include "livesettings.h"

#include "codepage.h"
#include "commandtable.h"
#include "keeper.h"
#include "keeperconfig.h"
#include "keeperstore.h"
#include "profile.h"
#include "settings.h"
#include "settingsstore.h"

#include <QRegularExpression>
#include <algorithm>

namespace talvoro::livesettings {

namespace {

using Type = SettingField::Type;
using Applies = SettingField::Applies;

const QString kKeeper = QStringLiteral("Keeper");

SettingField field(const char* section, const char* key, Type type, Applies applies = Applies::Now) {
    SettingField f;
    f.section = QLatin1String(section);
    f.key = QLatin1String(key);
    f.type = type;
    f.applies = applies;
    return f;
}

// Every setting the page may change, in the order it shows them.
QList<SettingField> catalogue() {
    QList<SettingField> out;
    out << field("Keeper", "Greet", Type::Bool) << field("Keeper", "GreetText", Type::Text)
        << field("Keeper", "Idle", Type::Bool) << field("Keeper", "IdleMinutes", Type::Number)
        << field("Keeper", "IdleText", Type::Text) << field("Keeper", "Protect", Type::Bool)
        << field("Keeper", "ProtectRank", Type::Number) << field("Keeper", "Flood", Type::Bool)
        << field("Keeper", "FloodLines", Type::Number) << field("Keeper", "FloodBytes", Type::Number)
        << field("Keeper", "FloodSeconds", Type::Number) << field("Keeper", "FloodDecaySeconds", Type::Number)
        << field("Keeper", "IdleKick", Type::Number) << field("Keeper", "Ranks", Type::Ranks)
        << field("Commands", "Trigger", Type::Char) << field("Talvoro", "Home", Type::Text, Applies::NextConnection)
        << field("Scripts", "Enabled", Type::Bool) << field("Scripts", "Watch", Type::Bool, Applies::NextStart)
        << field("IRC", "Enabled", Type::Bool, Applies::NextStart)
        << field("IRC", "Joins", Type::Bool, Applies::NextStart)
        << field("Discord", "Enabled", Type::Bool, Applies::NextStart)
        << field("Discord", "Joins", Type::Bool, Applies::NextStart);
    for (SettingField& f : out) {
        if (f.type == Type::Number)
            if (const keeper::KeeperConfig::NumberRule* rule = keeper::KeeperConfig::numberRule(f.key)) {
                f.lowest = rule->lowest;
                f.highest = rule->highest;
            }
        if (f.key == QLatin1String("Home")) f.longest = 64;
        if (f.key == QLatin1String("Protect")) f.saved = false;
    }
    return out;
}

int keeperNumber(const keeper::KeeperConfig& c, const QString& key) {
    if (key == QLatin1String("FloodLines")) return c.flood.lines;
    if (key == QLatin1String("FloodBytes")) return c.flood.bytes;
    if (key == QLatin1String("FloodSeconds")) return c.flood.windowSeconds;
    if (key == QLatin1String("FloodDecaySeconds")) return c.flood.decaySeconds;
    if (key == QLatin1String("ProtectRank")) return c.protectRank;
    if (key == QLatin1String("IdleKick")) return c.idleKickMinutes;
    if (key == QLatin1String("IdleMinutes")) return c.idleMinutes;
    return 0;
}

QString boolText(bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); }

QString ranksText(const QHash<QString, int>& ranks) {
    QStringList words = ranks.keys();
    words.sort();
    QStringList out;
    for (const QString& w : words) out << QStringLiteral("%1:%2").arg(w).arg(ranks.value(w));
    return out.join(QLatin1Char(' '));
}

// Config.ini holds Windows-1252 text: a character it lacks would come back as "?".
bool fitsTheFile(const QString& text) { return fromCp1252(toCp1252(text)) == text; }

bool oneLine(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    return true;
}

} // namespace

LiveSettings::LiveSettings(SettingsStore& store, Settings& settings, Hooks hooks)
    : store_(store), settings_(settings), hooks_(std::move(hooks)) {}

QString LiveSettings::current(const SettingField& f) {
    if (f.section == kKeeper) {
        const keeper::KeeperConfig c = keeper::KeeperConfig::read(store_);
        if (f.key == QLatin1String("Greet")) return boolText(c.greet);
        if (f.key == QLatin1String("Idle")) return boolText(c.idle);
        if (f.key == QLatin1String("Flood")) return boolText(c.floodOn);
        if (f.key == QLatin1String("GreetText")) return c.greetText;
        if (f.key == QLatin1String("IdleText")) return c.idleText;
        if (f.key == QLatin1String("Ranks")) return ranksText(c.ranks);
        if (f.key == QLatin1String("Protect")) {
            keeper::Keeper* k = hooks_.keeper ? hooks_.keeper() : nullptr;
            return boolText(k && k->protecting());
        }
        return QString::number(keeperNumber(c, f.key));
    }
    const QString text = store_.readSetting(f.section, f.key);
    if (f.type == Type::Bool) return boolText(text.trimmed().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
    return text;
}

QList<SettingField> LiveSettings::fields() {
    keeper::Keeper* k = hooks_.keeper ? hooks_.keeper() : nullptr;
    const keeper::KeeperConfig defaults;
    QList<SettingField> out = catalogue();
    for (SettingField& f : out) {
        f.value = current(f);
        if (f.type == Type::Number && f.section == kKeeper) f.fallback = keeperNumber(defaults, f.key);
        if (f.type == Type::Ranks)
            for (const keeper::CommandInfo& c : keeper::CommandTable::all())
                f.commands.append({QLatin1String(c.word), c.rank});
        if (f.key == QLatin1String("Protect") && !k) {
            f.available = false;
            f.note = QStringLiteral("the channel keeper is off");
        }
    }
    return out;
}

QString LiveSettings::problem(const SettingField& f, const QString& value) {
    switch (f.type) {
    case Type::Bool:
        return value == QLatin1String("True") || value == QLatin1String("False") ? QString()
                                                                                  : QStringLiteral("true or false");
    case Type::Number: {
        static const QRegularExpression whole(QStringLiteral("^-?[0-9]{1,10}$"));
        const QString range = QStringLiteral("a whole number from %1 to %2").arg(f.lowest).arg(f.highest);
        if (!whole.match(value).hasMatch()) return range;
        const qint64 n = value.toLongLong();
        return n >= f.lowest && n <= f.highest ? QString() : range;
    }
    case Type::Char:
        if (value.size() != 1 || value.at(0).isSpace() || !oneLine(value) || !fitsTheFile(value))
            return QStringLiteral("one character of Windows-1252, not a space");
        return {};
    case Type::Ranks: {
        static const QRegularExpression pair(QStringLiteral("^([A-Za-z]+)[:=]([0-9]{1,3})$"));
        for (const QString& word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const auto m = pair.match(word);
            if (!m.hasMatch()) return QStringLiteral("\"%1\" is not COMMAND:RANK").arg(word);
            if (!keeper::CommandTable().find(m.captured(1).toLower()))
                return QStringLiteral("there is no command %1").arg(m.captured(1));
            if (m.captured(2).toInt() > 200) return QStringLiteral("%1: a rank from 0 to 200").arg(m.captured(1));
        }
        return {};
    }
    case Type::Text:
        if (!oneLine(value)) return QStringLiteral("one line, without control characters");
        if (value.size() > f.longest) return QStringLiteral("at most %1 characters").arg(f.longest);
        if (!fitsTheFile(value)) return QStringLiteral("only characters of Windows-1252 (Config.ini's encoding)");
        if (f.key == QLatin1String("Home") && value.trimmed().isEmpty()) return QStringLiteral("a channel name");
        if (f.section == kKeeper && !value.isEmpty()) {
            // As the greet and idle commands check it: it must go out whole.
            if (keeper::Keeper* k = hooks_.keeper ? hooks_.keeper() : nullptr)
                return k->refusedLongText(value);
        }
        return {};
    }
    return {};
}

SettingsOutcome LiveSettings::change(const QList<QPair<QString, QString>>& values, const QString& actor) {
    SettingsOutcome out;
    const QList<SettingField> known = fields();
    QList<QPair<SettingField, QString>> taken;
    for (const auto& [id, raw] : values) {
        const auto it = std::find_if(known.begin(), known.end(), [&](const SettingField& f) { return f.id() == id; });
        if (it == known.end()) {
            out.refused.append({id, QStringLiteral("no such setting")});
            continue;
        }
        // Stored as the loaders and commands store them, once it is one line.
        if (it->type == Type::Text && !oneLine(raw)) {
            out.refused.append({id, QStringLiteral("one line, without control characters")});
            continue;
        }
        const QString value = it->type == Type::Text && it->section == kKeeper ? raw.simplified() : raw.trimmed();
        QString why = it->available ? problem(*it, value) : it->note;
        if (!why.isEmpty()) {
            out.refused.append({id, why});
            continue;
        }
        taken.removeIf([&](const auto& t) { return t.first.id() == id; });
        taken.append({*it, value});
    }
    if (!out.refused.isEmpty()) {
        const auto& [id, why] = out.refused.first();
        out.error = QStringLiteral("%1: %2").arg(id.section(QLatin1Char('.'), 1), why);
        return out;
    }

    QList<SettingWrite> writes;
    QList<QPair<SettingField, QString>> changed;
    for (const auto& [f, value] : std::as_const(taken)) {
        if (value == f.value) continue;
        changed.append({f, value});
        if (f.saved) writes.append({f.section, f.key, value});
    }
    QString why;
    if (!writes.isEmpty() && !store_.writeSettings(writes, &why)) {
        out.error = QStringLiteral("Config.ini could not be written: ") + why;
        return out;
    }

    QStringList sections;
    store::KeeperStore* trail = hooks_.store ? hooks_.store() : nullptr;
    for (const auto& [f, value] : std::as_const(changed)) {
        out.saved.append(f.id());
        if (f.key == QLatin1String("Protect")) {
            // The keeper's own switch, which audits itself.
            if (keeper::Keeper* k = hooks_.keeper ? hooks_.keeper() : nullptr)
                k->operatorCommand(value == QLatin1String("True") ? QStringLiteral("protect on")
                                                                   : QStringLiteral("protect off"));
            continue;
        }
        if (f.section == QLatin1String("Commands") && f.key == QLatin1String("Trigger")) settings_.trigger = value;
        if (f.applies == Applies::Now && !sections.contains(f.section)) sections.append(f.section);
        if (trail) {
            store::AuditRecord record;
            record.at = hooks_.nowUtc ? hooks_.nowUtc() : QDateTime::currentDateTimeUtc();
            record.robot = hooks_.robotName ? hooks_.robotName() : QString();
            record.actor = actor;
            record.action = QStringLiteral("set");
            record.target = QStringLiteral("[%1] %2").arg(f.section, f.key);
            record.result = QStringLiteral("done");
            record.channel = hooks_.channel ? hooks_.channel() : QString();
            record.before = f.value;
            record.after = value;
            trail->appendAudit(record);
        }
    }
    sections.removeAll(QStringLiteral("Commands"));
    if (!sections.isEmpty() && hooks_.apply) hooks_.apply(sections);
    out.ok = true;
    return out;
}

} // namespace talvoro::livesettings
