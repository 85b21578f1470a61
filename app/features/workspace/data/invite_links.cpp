/*
 * Picks the invite links out of the links the app receives. Links that arrive while running go
 * through linkFrom() to the links signal, and the one that started the app is fetched with
 * takeInitial(). linkFrom() judges the shape of the URL but not the token, which isWellFormed()
 * checks separately.
 */
#include "invite_links.h"

#include "core/channels/app_link_source.h"

#include <QRegularExpression>
#include <QStringList>

namespace velmorix {
namespace {

std::optional<InviteKind> kindOf(const QString &word) {
    if (word == u"invite")
        return InviteKind::workspace;
    if (word == u"chat-invite")
        return InviteKind::group;
    return std::nullopt;
}

// The segments after the leading "/"; "/a/" has two, the second empty.
QStringList segmentsOf(const QUrl &url) {
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/'))
        return path.isEmpty() ? QStringList() : QStringList{path};
    return path.mid(1).split(u'/');
}

// Expects the domain in lower case. The added dot keeps out a host that merely ends in the same
// letters without being a subdomain.
bool onDomain(const QString &host, const QString &domain) {
    if (domain.isEmpty())
        return false;
    const QString lower = host.toLower();
    return lower == domain || lower.endsWith(u'.' + domain);
}

} // namespace

QString inviteKindName(InviteKind kind) {
    return kind == InviteKind::group ? QStringLiteral("group") : QStringLiteral("workspace");
}

bool isWellFormedInviteToken(const QString &token) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(token).hasMatch();
}

bool InviteLink::isWellFormed() const {
    return isWellFormedInviteToken(token);
}

InviteLinks::InviteLinks(AppLinkSource *source, QString webDomain, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_webDomain(webDomain.trimmed().toLower()) {
    if (m_source) {
        connect(m_source, &AppLinkSource::linkReceived, this, [this](const QUrl &url) {
            if (const auto link = linkFrom(url, m_webDomain))
                Q_EMIT links(*link);
        });
    }
}

std::optional<InviteLink> InviteLinks::takeInitial() {
    if (!m_source)
        return std::nullopt;
    const auto url = m_source->takeInitial();
    return url ? linkFrom(*url, m_webDomain) : std::nullopt;
}

std::optional<InviteLink> InviteLinks::linkFrom(const QUrl &url, const QString &webDomain) {
    if (!url.isValid())
        return std::nullopt;
    const QStringList segments = segmentsOf(url);
    // A trailing slash after the token adds an empty second segment and is refused. A bare "/" is
    // one empty segment, so under the app's own scheme it yields a link whose empty token is not
    // well formed.
    if (segments.size() != 1)
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"velmorix") {
        const auto kind = kindOf(url.host());
        if (!kind)
            return std::nullopt;
        return InviteLink{*kind, segments.first()};
    }
    // Here the kind is the path and the token the fragment, which browsers do not send to the web
    // server.
    if (scheme == u"https" && onDomain(url.host(), webDomain.trimmed().toLower())) {
        const auto kind = kindOf(segments.first());
        if (!kind)
            return std::nullopt;
        return InviteLink{*kind, url.fragment(QUrl::FullyDecoded)};
    }
    return std::nullopt;
}

} // namespace velmorix
