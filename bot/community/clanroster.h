// The robot account's clan as the server told it: tag, name, the robot's own
// rank, the message of the day and the members with rank and online state,
// followed as the server sends changes. Every change comes back as the
// event the port's observers hear. Names are compared as the server does
// (ASCII letters in either case); a member's bytes are kept for packets
// that name them.
#pragma once

#include "robotport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace talvoro::community {

struct ClanEntry {
    ClanMember member;
    QByteArray wire; // the name's bytes as the server sent them
};

class ClanRoster {
  public:
    // A clan holds at most this many entries; more from a server are dropped.
    static constexpr int kMaxMembers = 255;

    bool inClan() const { return inClan_; }
    uint32_t tagValue() const { return tagValue_; }
    ClanInfo info() const;
    const QList<ClanEntry>& entries() const { return entries_; }
    const ClanEntry* find(const QString& name) const;
    ClanRank robotRank() const { return robotRank_; }
    bool listed() const { return listed_; } // the member list has been read

    // SID_CLANINFO: in a clan, its tag and the robot's rank.
    void joined(uint32_t tagValue, const QString& tag, ClanRank rank);
    void setName(const QString& name) { name_ = name; }
    void setMotd(const QString& motd) { motd_ = motd; }
    void setRobotRank(ClanRank rank) { robotRank_ = rank; }
    // Out of the clan (removed, or the connection closed): everything forgotten.
    void clear();

    // A whole member list: the events against the list before (none for the
    // first one). Members the robot invited stay marked while they are listed.
    QList<ClanMemberEvent> setList(const QList<ClanEntry>& list);
    // One member's new state (SID_CLANMEMBERSTATUSCHANGE): joined (a name
    // not listed before), rank, online, offline; nothing when nothing changed.
    QList<ClanMemberEvent> update(const ClanEntry& entry);
    std::optional<ClanMemberEvent> remove(const QString& name);
    // The robot asked `name` to join: listed as invited until the answer,
    // which makes them a member ("joined") or takes them off the list.
    void invited(const QString& name, const QByteArray& wire);
    std::optional<ClanMemberEvent> answered(const QString& name, bool accepted);

  private:
    qsizetype indexOf(const QString& name) const;

    bool inClan_ = false;
    uint32_t tagValue_ = 0;
    QString tag_;
    QString name_;
    QString motd_;
    ClanRank robotRank_ = ClanRank::Peon;
    bool listed_ = false;
    QList<ClanEntry> entries_;
};

} // namespace talvoro::community
