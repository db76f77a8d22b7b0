#include "userscommand.h"

#include "codepage.h"
#include "passwordvault.h"
#include "names.h"
#include "profile.h"
#include "sqlitestore.h"
#include "storefactory.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace talvoro::store {

namespace {

constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;
constexpr int kMaxLineLength = 1024;
const QString kConsole = QStringLiteral("console");

QString encode(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
QString decode(const QString& value) { return QUrl::fromPercentEncoding(value.toLatin1()); }

// Seconds when whole, milliseconds only when there are some: exports stay
// readable and lose nothing.
QString stampText(const QDateTime& when) {
    const QDateTime utc = when.toUTC();
    return utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

// Text that goes back to the server (a ban message) must stay one line.
bool hasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool parseRank(const QString& text, int* rank, QString* error) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > 200) {
        *error = QStringLiteral("rank %1 is not a number from 0 to 200").arg(text);
        return false;
    }
    *rank = value;
    return true;
}

QString describeEntry(const UserEntry& e) {
    QString line = QStringLiteral("%1 %2").arg(e.name, -20).arg(e.rank, 3);
    line += QLatin1Char(' ') + QStringLiteral("%1").arg(e.flags.isEmpty() ? QStringLiteral("-") : e.flags, -6);
    if (!e.channel.isEmpty()) line += QStringLiteral(" in %1").arg(e.channel);
    if (e.expires.isValid()) line += QStringLiteral(" until %1").arg(stampText(e.expires));
    if (!e.changedBy.isEmpty()) line += QStringLiteral(" by %1").arg(e.changedBy);
    if (e.changedAt.isValid()) line += QStringLiteral(" at %1").arg(stampText(e.changedAt));
    if (!e.reason.isEmpty()) line += QStringLiteral(" - %1").arg(e.reason);
    return line.trimmed();
}

int usage(QTextStream& err, const QString& why) {
    err << "talvoro --users: " << why << "\n" << usersHelp();
    err.flush();
    return 2;
}

int importFile(KeeperStore& store, const QString& path, QTextStream& out, QTextStream& err) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "talvoro --users: cannot read " << path << ": " << file.errorString() << "\n";
        return 1;
    }
    if (file.size() > kMaxImportBytes) {
        err << "talvoro --users: " << path << " is larger than " << kMaxImportBytes / (1024 * 1024)
            << " MB; not a user list\n";
        return 1;
    }
    QString text = decodeWire(file.readAll());
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<UserEntry> taken;
    int refused = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')) ||
            trimmed.startsWith(QLatin1String("//")))
            continue;
        QString why;
        std::optional<UserEntry> entry;
        if (line.size() > kMaxLineLength) why = QStringLiteral("longer than %1 characters").arg(kMaxLineLength);
        else entry = parseUserLine(line, &why);
        if (!entry) {
            err << "line " << (i + 1) << ": " << why << "\n";
            ++refused;
            continue;
        }
        if (entry->changedBy.isEmpty()) entry->changedBy = kConsole;
        if (!entry->changedAt.isValid()) entry->changedAt = now;
        taken.append(*entry);
    }
    Snapshot snapshot;
    snapshot.users = taken;
    if (!taken.isEmpty()) {
        const StoreResult r = store.restore(snapshot);
        if (!r) {
            err << "talvoro --users: nothing imported: " << r.error << "\n";
            return 1;
        }
    }
    out << "Imported " << taken.size() << (taken.size() == 1 ? " entry" : " entries") << " from " << path;
    if (refused) out << "; " << refused << (refused == 1 ? " line" : " lines") << " not taken (see above)";
    out << ".\n";
    return refused ? 1 : 0;
}

} // namespace

QString usersHelp() {
    return QStringLiteral(
        "Usage: talvoro [--home DIR] --users COMMAND\n"
        "Manages the channel keeper's user list (Keeper.db in the robot's home, or\n"
        "[Keeper] Database of Config.ini), also while the robot runs: the robot\n"
        "notices the change within seconds.\n"
        "\n"
        "  list                      every entry: name, rank, flags and the rest\n"
        "  add NAME RANK [FLAGS]     adds or replaces an entry; NAME may be a mask\n"
        "                            with * and ?; RANK 0-200; FLAGS letters such as\n"
        "                            S (safe), B (banned on sight), D (may get ops)\n"
        "  rem NAME                  removes an entry\n"
        "  import FILE               takes `name rank [flags]` lines (the format of\n"
        "                            older robots, and of export); says which lines\n"
        "                            it could not take\n"
        "  export                    writes every entry as such lines to standard output\n"
        "  copy FROM TO              copies everything (entries, phrase bans, audit,\n"
        "                            seen) from one store to another; FROM and TO are\n"
        "                            `embedded` (Keeper.db), a SQLite file or a\n"
        "                            postgresql://user@host:port/database address\n"
        "  protect-password FILE     replaces the clear password in FILE (for\n"
        "                            [Keeper] PasswordFile) by its protected form\n"
        "  --database WHERE          (with any command) works on WHERE instead of\n"
        "                            [Keeper] Database\n"
        "\n"
        "Exit status: 0 done, 1 refused or done in part, 2 wrong usage.\n");
}

QString formatUserLine(const UserEntry& e) {
    QStringList fields{e.name, QString::number(e.rank)};
    if (!e.flags.isEmpty()) fields << e.flags;
    if (!e.reason.isEmpty()) fields << QStringLiteral("reason=") + encode(e.reason);
    if (!e.channel.isEmpty()) fields << QStringLiteral("channel=") + encode(e.channel);
    if (e.expires.isValid()) fields << QStringLiteral("expires=") + stampText(e.expires);
    if (!e.changedBy.isEmpty()) fields << QStringLiteral("by=") + encode(e.changedBy);
    if (e.changedAt.isValid()) fields << QStringLiteral("at=") + stampText(e.changedAt);
    return fields.join(QLatin1Char(' '));
}

std::optional<UserEntry> parseUserLine(const QString& line, QString* error) {
    QString why;
    auto refuse = [&](const QString& reason) -> std::optional<UserEntry> {
        if (error) *error = reason;
        return std::nullopt;
    };
    const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2) return refuse(QStringLiteral("needs a name and a rank"));
    UserEntry e;
    e.name = entryKey(fields[0], &why);
    if (e.name.isEmpty()) return refuse(why);
    if (!parseRank(fields[1], &e.rank, &why)) return refuse(why);
    qsizetype next = 2;
    if (next < fields.size() && !fields[next].contains(QLatin1Char('='))) {
        if (!normalizeFlags(fields[next], &e.flags, &why)) return refuse(why);
        ++next;
    }
    for (; next < fields.size(); ++next) {
        const QString& field = fields[next];
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        if (eq <= 0) return refuse(QStringLiteral("%1: more than a name, a rank and flags").arg(field));
        const QString key = field.left(eq).toLower();
        const QString value = field.mid(eq + 1);
        if (key == QLatin1String("reason") || key == QLatin1String("channel") || key == QLatin1String("by")) {
            const QString text = decode(value);
            if (hasControl(text)) return refuse(QStringLiteral("%1 holds control characters").arg(key));
            if (key == QLatin1String("reason")) e.reason = text;
            else if (key == QLatin1String("channel")) e.channel = text.trimmed().toLower();
            else e.changedBy = text;
        } else if (key == QLatin1String("expires") || key == QLatin1String("at")) {
            const QDateTime when = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!when.isValid()) return refuse(QStringLiteral("%1 is not a date and time (2026-12-31T23:59:00Z)").arg(field));
            (key == QLatin1String("at") ? e.changedAt : e.expires) = when.toUTC();
        } else {
            return refuse(QStringLiteral("unknown field %1").arg(key));
        }
    }
    return e;
}

namespace {

// `--database ADDRESS` anywhere after --users picks the store instead of
// [Keeper] Database; taken out of the arguments.
QString takeDatabase(QStringList& args, QString* error) {
    QString database;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--database")) continue;
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("--database needs an address or file");
            return {};
        }
        database = args[i + 1];
        args.remove(i, 2);
        break;
    }
    return database;
}

// `embedded` is Keeper.db in the home; anything else is what [Keeper]
// Database may hold: a postgresql:// address or a SQLite file.
std::unique_ptr<KeeperStore> openCopyEnd(const QString& home, const QString& name, QTextStream& err) {
    StoreConfig config;
    config.home = home;
    config.database = name.compare(QLatin1String("embedded"), Qt::CaseInsensitive) == 0 ? QString() : name;
    OpenedStore opened = createKeeperStore(config, nullptr);
    if (!opened.store) {
        err << "talvoro --users: " << opened.error << "\n";
        return nullptr;
    }
    if (const StoreResult r = opened.store->open(); !r) {
        err << "talvoro --users: " << r.error << "\n";
        return nullptr;
    }
    return std::move(opened.store);
}

// Everything, lossless: entries, phrases, the audit trail and seen records.
int copyStores(const QString& home, const QString& from, const QString& to, QTextStream& out, QTextStream& err) {
    const auto source = openCopyEnd(home, from, err);
    if (!source) return 1;
    const auto target = openCopyEnd(home, to, err);
    if (!target) return 1;
    QString why;
    const auto snapshot = source->snapshot(&why);
    if (!snapshot) {
        err << "talvoro --users: " << why << "\n";
        return 1;
    }
    if (const StoreResult r = target->restore(*snapshot); !r) {
        err << "talvoro --users: " << r.error << "\n";
        return 1;
    }
    out << "Copied " << snapshot->users.size() << " entries, " << snapshot->phrases.size() << " phrase bans, "
        << snapshot->audit.size() << " audit records and " << snapshot->seen.size() << " seen records from "
        << source->describe() << " to " << target->describe() << ".\n";
    return 0;
}

// Replaces the clear password in FILE (its first line) by the protected form
// the account password uses, readable only by this user's key.
int protectPasswordFile(const QString& home, const QString& file, QTextStream& out, QTextStream& err) {
    const QString path = QDir(home).absoluteFilePath(file);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        err << "talvoro --users: cannot read " << path << ": " << in.errorString() << "\n";
        return 1;
    }
    const QString stored = QString::fromUtf8(in.readLine(4096)).trimmed();
    in.close();
    if (PasswordVault::isProtected(stored)) {
        out << path << " is already protected.\n";
        return 0;
    }
    if (stored.isEmpty()) {
        err << "talvoro --users: " << path << " holds no password\n";
        return 1;
    }
    PasswordVault vault;
    const auto protectedForm = vault.protect(stored);
    QSaveFile f(path);
    if (!protectedForm || !f.open(QIODevice::WriteOnly) || f.write(protectedForm->toUtf8() + "\n") < 0 ||
        !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || !f.commit()) {
        err << "talvoro --users: could not protect " << path << " (key file " << vault.keyFile() << ")\n";
        return 1;
    }
    out << path << " now holds the password in protected form.\n";
    return 0;
}

} // namespace

int runUsersCommand(const QStringList& givenArgs, const QString& home, QTextStream& out, QTextStream& err) {
    QStringList args = givenArgs;
    QString badDatabase;
    const QString databaseChoice = takeDatabase(args, &badDatabase);
    if (!badDatabase.isEmpty()) return usage(err, badDatabase);
    if (!args.isEmpty() && args[0].compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0)
        return args.size() == 3 ? copyStores(home, args[1], args[2], out, err)
                                : usage(err, QStringLiteral("copy needs FROM and TO"));
    if (args.size() == 2 && args[0].compare(QLatin1String("protect-password"), Qt::CaseInsensitive) == 0)
        return protectPasswordFile(home, args[1], out, err);
    if (args.isEmpty()) return usage(err, QStringLiteral("no command given"));
    const QString command = args[0].toLower();
    if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out << usersHelp();
        return 0;
    }
    const qsizetype count = args.size() - 1;
    if ((command == QLatin1String("list") || command == QLatin1String("export")) ? count != 0
        : command == QLatin1String("add")                                       ? (count < 2 || count > 3)
        : (command == QLatin1String("rem") || command == QLatin1String("import")) ? count != 1
                                                                                : true) {
        const bool known = QStringList{"list", "export", "add", "rem", "import"}.contains(command);
        return usage(err, known ? QStringLiteral("wrong arguments for %1").arg(command)
                                : QStringLiteral("unknown command %1").arg(args[0]));
    }

    // Check what is typed before the database is opened.
    UserEntry entry;
    QString why;
    if (command == QLatin1String("add") || command == QLatin1String("rem")) {
        entry.name = entryKey(args[1], &why);
        if (entry.name.isEmpty()) return usage(err, why);
    }
    if (command == QLatin1String("add")) {
        if (!parseRank(args[2], &entry.rank, &why) || (count == 3 && !normalizeFlags(args[3], &entry.flags, &why)))
            return usage(err, why);
        entry.changedBy = kConsole;
        entry.changedAt = QDateTime::currentDateTimeUtc();
    }

    Profile config(QDir(home).filePath(QStringLiteral("Config.ini")));
    StoreConfig storeConfig;
    storeConfig.home = home;
    storeConfig.database = databaseChoice.isEmpty()
                               ? config.readSetting(QStringLiteral("Keeper"), QStringLiteral("Database"))
                               : databaseChoice;
    OpenedStore opened = createKeeperStore(storeConfig, nullptr);
    if (!opened.store) {
        err << "talvoro --users: " << opened.error << "\n";
        return 1;
    }
    KeeperStore& store = *opened.store;
    if (auto* file = dynamic_cast<SqliteStore*>(&store)) {
        // A shell can wait for the robot's writes longer than the robot would.
        SqliteStore::Options patient;
        patient.busyTimeoutMs = 5000;
        patient.writeAttempts = 6;
        file->setOptions(patient);
    }
    if (const StoreResult r = store.open(); !r) {
        err << "talvoro --users: " << r.error << "\n";
        return 1;
    }

    if (command == QLatin1String("list") || command == QLatin1String("export")) {
        const auto users = store.users(&why);
        if (!users) {
            err << "talvoro --users: " << why << "\n";
            return 1;
        }
        if (command == QLatin1String("export")) {
            out << "# Talvoro users from " << store.describe() << ", " << stampText(QDateTime::currentDateTimeUtc())
                << "\n# name rank [flags] [reason= channel= expires= by= at=]\n";
            for (const UserEntry& e : *users) out << formatUserLine(e) << "\n";
            return 0;
        }
        for (const UserEntry& e : *users) out << describeEntry(e) << "\n";
        const QString master = config.readSetting(QStringLiteral("Commands"), QStringLiteral("Master"));
        out << users->size() << (users->size() == 1 ? " entry" : " entries") << " in " << store.describe();
        if (!master.isEmpty()) out << "; the Master " << master << " of Config.ini is always rank 200";
        out << ".\n";
        return 0;
    }
    if (command == QLatin1String("add")) {
        std::optional<UserEntry> replaced;
        if (const StoreResult r = store.putUser(entry, &replaced); !r) {
            err << "talvoro --users: " << r.error << "\n";
            return 1;
        }
        if (replaced) out << "Changed " << describeEntry(entry) << " (was " << describeEntry(*replaced) << ").\n";
        else out << "Added " << describeEntry(entry) << ".\n";
        return 0;
    }
    if (command == QLatin1String("rem")) {
        std::optional<UserEntry> removed;
        if (const StoreResult r = store.removeUser(entry.name, QString(), &removed); !r) {
            err << "talvoro --users: " << r.error << "\n";
            return 1;
        }
        if (!removed) {
            err << "talvoro --users: " << entry.name << " is not on the list\n";
            return 1;
        }
        out << "Removed " << describeEntry(*removed) << ".\n";
        return 0;
    }
    return importFile(store, args[1], out, err);
}

} // namespace talvoro::store
