// The one place where a Battle.net name becomes the key every list compares:
// parseName/normalizeName before every comparison, maskMatches for entries
// with `*` and `?`. Normalising makes evasion fail (name#2, name@Gateway,
// *name and "name." all reduce to "name") while the gateway is kept apart,
// so the rules above can refuse trust to a same-named user elsewhere.
#pragma once

#include <QString>

namespace talvoro::store {

struct ParsedName {
    QString account;    // lower-cased account, without #2, @Gateway, D2 `*`, trailing punctuation
    QString gateway;    // the @Gateway part lower-cased; "" = none (the robot's own gateway)
    bool variant = false; // one of the suffixes or prefixes above was there
};

ParsedName parseName(const QString& raw);
QString normalizeName(const QString& raw); // parseName(raw).account

// Masks and entries are at most this long; longer ones never match.
inline constexpr int kMaxNameLength = 63;

bool isMask(const QString& text); // holds `*` or `?`
// Lower-cased, trimmed, runs of `*` made one.
QString normalizeMask(const QString& raw);
// `*` any run, `?` one character; case-insensitive. Linear in the name's
// length (a bit-parallel automaton), no recursion, no backtracking.
bool maskMatches(const QString& mask, const QString& normalizedName);

// The key an entry is stored under: a normalised mask or account name.
// Empty with `error` set when the text cannot name an entry (empty, spaces,
// control characters, too long, or a gateway other than the robot's own).
QString entryKey(const QString& raw, QString* error, const QString& ownGateway = {});

// Upper-case letters, sorted, no repeats; nothing when a character is not a letter.
bool normalizeFlags(const QString& raw, QString* flags, QString* error);

} // namespace talvoro::store
