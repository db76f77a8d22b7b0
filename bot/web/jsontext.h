// JSON written straight into bytes, for what the live console sends many
// times a second: a console line becomes its JSON once, with no document
// tree built and thrown away. The text is escaped as JSON requires (quote,
// backslash, every character below U+0020, and U+2028/U+2029 for pages that
// eval); a lone surrogate, which no JSON text can carry, becomes U+FFFD.
#pragma once

#include <QByteArray>
#include <QStringView>

namespace talvoro::web {

// Appends `text` as a JSON string, quotes included.
void appendJsonString(QByteArray& out, QStringView text);

} // namespace talvoro::web
