// The one table of keeper commands: each word and the least rank that may
// use it. The robot's older commands (join, say, quit, ...) are in it too and
// need rank 200 unless [Keeper] Ranks= says otherwise.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace talvoro::keeper {

struct CommandInfo {
    const char* word;
    int rank;
    bool older; // one of the robot's own commands, run by the command runner
    const char* usage;
};

class CommandTable {
  public:
    CommandTable();
    // Applies the least ranks a setting gives (unknown words are ignored).
    void override(const QHash<QString, int>& ranks);

    const CommandInfo* find(const QString& word) const;
    int leastRank(const CommandInfo& command) const;
    static const QList<CommandInfo>& all();

  private:
    QHash<QString, int> ranks_;
};

} // namespace talvoro::keeper
