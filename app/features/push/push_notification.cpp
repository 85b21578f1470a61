/*
 * Reads a push message's data map into a PushNotification. Chat and message ids are required and
 * their absence rejects the message; the other fields fall back to a default or to none when
 * absent or of the wrong type. The helpers check the stored type first, so values are not silently
 * converted.
 */
#include "push_notification.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// A number is not turned into text: an id stored as the integer 5 gives none.
std::optional<QString> nonEmptyText(const QVariant &value) {
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// Accepts a real bool or exactly the text "true"; "True", "1" and the number 1 all read as false.
bool readBool(const QVariant &value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return value.typeId() == QMetaType::QString && value.toString() == u"true";
}

std::optional<int> readCount(const QVariant &value) {
    qlonglong count = -1;
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        count = value.toLongLong(&ok);
        break;
    case QMetaType::QString:
        count = value.toString().toLongLong(&ok);
        break;
    // Types not listed, doubles among them, leave ok false and so give none.
    default:
        break;
    }
    // The text "12" gives 12; "-1", "abc" and "3000000000", which exceeds the int range, give
    // none.
    if (!ok || count < 0 || count > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(count);
}

} // namespace

QString PushNotification::toString() const {
    return u"PushNotification(chat: "_s + chatId + u", message: "_s + messageId +
           u", mentioned: "_s + (mentioned ? u"true"_s : u"false"_s) + u", badge: "_s +
           (badge ? QString::number(*badge) : u"-"_s) + u")"_s;
}

std::optional<PushNotification> PushNotification::fromData(const QVariantMap &data) {
    const auto chatId = nonEmptyText(data.value(u"chatId"_s));
    const auto messageId = nonEmptyText(data.value(u"messageId"_s));
    if (!chatId || !messageId)
        return std::nullopt;
    const QVariant linkText = data.value(u"deepLink"_s);
    // A bad link doesn't reject the message; the ids from the data then serve instead.
    const std::optional<PushDeepLink> parsed = linkText.typeId() == QMetaType::QString
                                                   ? PushDeepLink::parse(linkText.toString())
                                                   : std::nullopt;
    PushNotification notification;
    notification.chatId = *chatId;
    notification.messageId = *messageId;
    // A parsed link decides the chat, and its message id wins if it has one. A link to a chat
    // alone takes the message id from the data, so deepLink ends up with one either way.
    notification.deepLink = PushDeepLink{
        parsed ? parsed->chatId : *chatId,
        parsed && parsed->messageId ? parsed->messageId : messageId,
        nonEmptyText(data.value(u"workspaceId"_s)),
    };
    notification.mentioned = readBool(data.value(u"mentioned"_s));
    notification.badge = readCount(data.value(u"badge"_s));
    return notification;
}

} // namespace velmorix
