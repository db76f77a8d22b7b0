// Who is who: the rules over a cached copy of the store's entries. The
// store persists; this judges. A typed name goes through parseName first; a
// name the server reported comes already parsed (account key and gateway).
//
//  - The Master of Config.ini is rank 200 and safe, on the robot's own gateway.
//  - A rank, S (safe) and D (may get ops) are granted only to the account
//    on the robot's own gateway: a same-named user from another gateway gets
//    nothing. name#2 and the Diablo II Character*name are the same account;
//    "name." or "[x]name" are other accounts.
//  - B (banned on sight) catches the account on any gateway and any logon
//    of it, by name or by mask.
//  - S always beats B. Expired entries count as absent.
//  - An exact entry decides rank over masks; among masks the highest rank counts.
#pragma once

#include "keeperstore.h"

#include <QHash>
#include <QList>
#include <optional>

namespace talvoro::store {

struct Standing {
    int rank = 0;
    bool safe = false;
    bool banned = false;
    bool mayOp = false;
    QString reason;                 // the ban message when banned, else the entry's note
    std::optional<UserEntry> entry; // the entry that decided (the banning one when banned)
    bool master = false;
};

class UserList {
  public:
    explicit UserList(KeeperStore& store);

    void setMaster(const QString& master);      // always rank 200
    void setOwnGateway(const QString& gateway); // "" = unknown: only names without @gateway get ranks

    StoreResult reload(); // re-reads users() into the cache; the cache stays on failure
    // For tests and callers that already hold the entries.
    void setEntries(const QList<UserEntry>& entries);

    // A typed name (a setting, an entry, a command argument).
    Standing standing(const QString& rawName, const QString& channel, const QDateTime& nowUtc) const;
    // A parsed name: the account key and gateway of a ChatName or ParsedName.
    Standing standingOf(const QString& account, const QString& gateway, const QString& channel,
                        const QDateTime& nowUtc) const;
    const QList<UserEntry>& entries() const { return entries_; }
    // Moves on with every reload: a front end showing standings knows when to look again.
    quint64 generation() const { return generation_; }

    static constexpr int kMasterRank = 200;
    static constexpr int kMaxRank = 200;

  private:
    bool onOwnGateway(const QString& gateway) const;

    KeeperStore& store_;
    QList<UserEntry> entries_;
    QHash<QString, QList<qsizetype>> exact_; // account -> indexes into entries_
    QList<qsizetype> masks_;
    QString master_;        // parsed account
    QString masterGateway_; // as given with the Master, "" = own
    QString ownGateway_;
    quint64 generation_ = 0;
};

// Entries whose scope covers `channel` ("" entries cover every channel).
bool coversChannel(const UserEntry& entry, const QString& channel);
bool isExpired(const UserEntry& entry, const QDateTime& nowUtc);

} // namespace talvoro::store
