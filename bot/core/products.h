// The Battle.net clients in words, written once for every front end: the
// four-letter product code as the server reports it in a user's statstring
// (read the right way round, "STAR") and the name people know it by.
#pragma once

#include <QString>

namespace talvoro::products {

// "" for a code we do not know.
inline QString name(const QString& code) {
    struct Known {
        const char* code;
        const char* name;
    };
    static constexpr Known known[] = {
        {"STAR", "StarCraft"},          {"SEXP", "Brood War"},      {"SSHR", "StarCraft Shareware"},
        {"JSTR", "StarCraft Japanese"}, {"W2BN", "Warcraft II"},    {"DRTL", "Diablo"},
        {"DSHR", "Diablo Shareware"},   {"D2DV", "Diablo II"},      {"D2XP", "Lord of Destruction"},
        {"WAR3", "Warcraft III"},       {"W3XP", "The Frozen Throne"}, {"CHAT", "Chat client"},
    };
    for (const Known& k : known)
        if (code == QLatin1String(k.code)) return QLatin1String(k.name);
    return {};
}

} // namespace talvoro::products
