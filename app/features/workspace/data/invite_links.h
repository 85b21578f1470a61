#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

class AppLinkSource;

enum class InviteKind { workspace, group };

// "workspace" or "group".
[[nodiscard]] QString inviteKindName(InviteKind kind);

// An invite link of ours: the kind and its token. A token that is not a
// well-formed link token is kept so that the offer can say the link is
// broken; it is never sent or printed.
struct InviteLink {
    InviteKind kind = InviteKind::workspace;
    QString token;

    [[nodiscard]] bool isWellFormed() const;
    bool operator==(const InviteLink &) const = default;
};

// 43 characters of the URL-safe alphabet.
[[nodiscard]] bool isWellFormedInviteToken(const QString &token);

// The invite links the desktop opens the app with, recognised among all of
// its links: "velmorix://invite/<token>", "velmorix://chat-invite/<token>",
// and https links on the web domain or a subdomain of it whose one path
// segment is the kind word and whose fragment is the token.
class InviteLinks final : public QObject {
    Q_OBJECT
public:
    InviteLinks(AppLinkSource *source, QString webDomain, QObject *parent = nullptr);

    // The invite link that started the app, once.
    [[nodiscard]] std::optional<InviteLink> takeInitial();
    // None for a link that is not ours; an empty web domain accepts no web link.
    [[nodiscard]] static std::optional<InviteLink> linkFrom(const QUrl &url,
                                                            const QString &webDomain);

Q_SIGNALS:
    // An invite link that arrived while running.
    void links(const velmorix::InviteLink &link);

private:
    QPointer<AppLinkSource> m_source;
    QString m_webDomain;
};

} // namespace velmorix
