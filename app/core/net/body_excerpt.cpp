/*
 * Turns a response body into short, readable text for error details.
 */
#include "body_excerpt.h"

#include <QStringDecoder>

namespace velmorix {

QString bodyExcerpt(const QByteArray &body) {
    constexpr qsizetype limit = 300;
    // Stateless, so a character cut off at the end of the body counts as an error instead of
    // waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError())
        return QStringLiteral("<%1 bytes>").arg(body.size());
    const QString text = decoded.trimmed();
    if (text.isEmpty())
        return QStringLiteral("<empty>");
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QChar(0x2026);
}

} // namespace velmorix
