// The robot account's friends list as the server keeps it: read whole
// (SID_FRIENDSLIST), then followed entry by entry (updates, additions,
// removals, moves by position). Every change comes back as the friend's
// new state for the port's observers.
#pragma once

#include "communitywire.h"
#include "robotport.h"
#include "wireencoding.h"

#include <QList>
#include <optional>

namespace talvoro::community {

// What a friend entry says, in words: "in channel X", "in game X", "in a
// private game", "not in chat", "" (offline); the product as the four
// letters the server sent ("3RAW"), "" for none.
FriendInfo friendInfo(const FriendWire& wire, WireEncoding encoding);

class FriendList {
  public:
    // Battle.net keeps at most 25 friends; a server may keep more, up to this.
    static constexpr int kMaxFriends = 255;

    const QList<FriendInfo>& list() const { return list_; }
    bool known() const { return known_; } // read at least once since the logon

    // The whole list: the friends whose state differs from before.
    QList<FriendInfo> setAll(const QList<FriendInfo>& list);
    // SID_FRIENDSUPDATE for an entry (its name kept); nothing for an entry
    // out of range or one that did not change.
    std::optional<FriendInfo> update(int entry, const FriendInfo& fields);
    std::optional<FriendInfo> add(const FriendInfo& info);
    std::optional<QString> remove(int entry);
    bool move(int from, int to);
    void clear() { *this = FriendList(); }

  private:
    QList<FriendInfo> list_;
    bool known_ = false;
};

} // namespace talvoro::community
