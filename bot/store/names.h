// Where a typed Battle.net name (a setting, an entry, a command argument)
// becomes the key every list compares, by the server's grammar only: case
// (ASCII letters, as the server folds them), the "#N" of a second logon and
// "@Gateway". Nothing else is removed, so "Foo." and "Foo" are two accounts,
// as they are on a server that allows the dot. Names the server reports are
// parsed once where the event enters (parseServerName in chatevent.h), with
// the same case rule, and compared by their account key and gateway.
#pragma once

#include <QString>

namespace talvoro::store {

struct ParsedName {
    QString account;    // account with ASCII letters lower-cased, without #N and @Gateway
    QString gateway;    // the @Gateway part, lower-cased; "" = none (the robot's own gateway)
    bool variant = false; // one of the suffixes above was there
};

ParsedName parseName(const QString& raw);
// The same parts with their case kept (what a server command takes).
ParsedName splitName(const QString& raw);
QString normalizeName(const QString& raw); // parseName(raw).account

// Masks and entries are at most this long; longer ones never match.
inline constexpr int kMaxNameLength = 63;

bool isMask(const QString& text); // holds `*` or `?`
// Case folded, trimmed, runs of `*` made one.
QString normalizeMask(const QString& raw);
// `*` any run, `?` one character; ASCII letters match in either case. Linear in the name's
// length (a bit-parallel automaton), no recursion, no backtracking.
bool maskMatches(const QString& mask, const QString& normalizedName);

// The key an entry is stored under: a normalised mask or account name.
// Empty with `error` set when the text cannot name an entry (empty, spaces,
// control characters, too long, or a gateway other than the robot's own).
QString entryKey(const QString& raw, QString* error, const QString& ownGateway = {});

// The flags an entry may hold, and what they mean, for error texts.
inline const QString kValidFlags = QStringLiteral("BDS");
inline const QString kFlagsHelp = QStringLiteral("S (safe), B (banned on sight) and D (may get ops)");

// Upper-case flag letters, sorted, no repeats; false (with the valid flags
// in *error) when a character is not one of kValidFlags, in either case.
bool normalizeFlags(const QString& raw, QString* flags, QString* error);

} // namespace talvoro::store
