/*
 * Builds the text frames the client sends and supplies helpers for text size and for socket close
 * codes. The chat and typing builders fill a JSON object and frame turns it into text, so the
 * serializer escapes whatever a chat id contains. Typing frames also carry a version number, which
 * subscription frames lack.
 */
#include "socket_protocol.h"

#include "core/json.h"

namespace velmorix {
namespace {

QString frame(Json object) {
    return QString::fromUtf8(dumpJson(object));
}

QString chatFrame(const char *type, const QString &chatId) {
    Json object = Json::object();
    object["type"] = type;
    object["chatId"] = toStd(chatId);
    return frame(std::move(object));
}

QString typingFrame(const char *type, const QString &chatId) {
    Json object = Json::object();
    object["type"] = type;
    object["version"] = 1;
    object["chatId"] = toStd(chatId);
    return frame(std::move(object));
}

} // namespace

// Counts without encoding: the letter "a", a euro sign and an emoji outside the basic plane are
// four UTF-16 units but 1 + 3 + 4 = 8 bytes.
qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            // The low half was already counted with the pair.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            bytes += 1; // QString::toUtf8 writes a lone surrogate as "?"
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

QString closeClassName(std::optional<int> closeCode) {
    // A missing code is handled here, so the switch can dereference it; 1006 is reserved for a
    // connection lost without a close frame.
    if (!closeCode || *closeCode == 1006)
        return QStringLiteral("abnormal");
    switch (*closeCode) {
    case 1000:
        return QStringLiteral("normal");
    case 1008:
        return QStringLiteral("ticket-refused");
    case 1011:
        return QStringLiteral("server-unavailable");
    default:
        return QStringLiteral("code-%1").arg(*closeCode);
    }
}

QString SocketProtocol::ping() {
    return QStringLiteral(R"({"type":"ping"})");
}

QString SocketProtocol::subscribeChat(const QString &chatId) {
    return chatFrame("chat.subscribe", chatId);
}

QString SocketProtocol::unsubscribeChat(const QString &chatId) {
    return chatFrame("chat.unsubscribe", chatId);
}

QString SocketProtocol::typingStart(const QString &chatId) {
    return typingFrame("typing.start", chatId);
}

QString SocketProtocol::typingStop(const QString &chatId) {
    return typingFrame("typing.stop", chatId);
}

} // namespace velmorix
