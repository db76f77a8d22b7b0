// The live console's JSON writer on one text (the input as UTF-16 code
// units, little-endian, so lone surrogates come too): Qt's reader must get
// the same text back, a lone surrogate as U+FFFD, and the JSON is one line.
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2) text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    QString want;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            want += c;
            want += text[++i];
        } else {
            want += c.isSurrogate() ? QChar(0xFFFD) : c;
        }
    }
    QByteArray json = "[";
    talvoro::web::appendJsonString(json, text);
    json += ']';
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || doc.array().at(0).toString() != want || json.contains('\n')) {
        std::fprintf(stderr, "jsontext: %s\n", json.constData());
        std::abort();
    }
    return 0;
}
