/*
 * Reads the application's chat links into PushDeepLink values. Text goes through parse(), which
 * rejects empty or malformed URLs, and then fromUri(), which checks scheme, host and path. The
 * workspace stays none here; PushNotification::fromData takes it from the message data.
 */
#include "push_deep_link.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

bool isId(const QString &text) {
    static const QRegularExpression pattern(u"^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

} // namespace

QString PushDeepLink::toString() const {
    return u"PushDeepLink(chat: "_s + chatId + u", message: "_s + messageId.value_or(u"-"_s) +
           u")"_s;
}

std::optional<PushDeepLink> PushDeepLink::parse(const QString &text) {
    if (text.isEmpty())
        return std::nullopt;
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid())
        return std::nullopt;
    return fromUri(uri);
}

std::optional<PushDeepLink> PushDeepLink::fromUri(const QUrl &uri) {
    if (uri.scheme() != u"velmorix" || uri.host() != u"chats")
        return std::nullopt;
    // Empty parts are dropped, so a trailing slash changes nothing: "/<id>/messages/<id>/" still
    // gives three segments.
    const QStringList segments = uri.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (segments.size() == 1 && isId(segments[0]))
        return PushDeepLink{segments[0], std::nullopt, std::nullopt};
    if (segments.size() == 3 && segments[1] == u"messages" && isId(segments[0]) &&
        isId(segments[2]))
        return PushDeepLink{segments[0], segments[2], std::nullopt};
    // Two segments, such as a chat id followed by a bare "messages", match neither shape and give
    // none.
    return std::nullopt;
}

} // namespace velmorix
