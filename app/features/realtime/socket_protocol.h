#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velmorix {

// Largest frames in UTF-8 bytes. Bigger inbound frames are dropped and the
// socket stays open; bigger outbound frames are refused.
inline constexpr qsizetype maxInboundFrameBytes = 65536;
inline constexpr qsizetype maxOutboundFrameBytes = 16384;

// The client always closes with 1000; the server closes with 4003 when the
// user lost access to the workspace.
inline constexpr int normalCloseCode = 1000;
inline constexpr int workspaceRevokedCloseCode = 4003;

// The length of `text` in UTF-8 without encoding it.
[[nodiscard]] qsizetype utf8Length(QStringView text);

// How a close is named in diagnostics: "ticket-refused", "server-unavailable",
// "normal", "abnormal" or "code-<n>".
[[nodiscard]] QString closeClassName(std::optional<int> closeCode);

// The frames the client sends, compact JSON in a fixed key order.
class SocketProtocol final {
public:
    [[nodiscard]] static QString ping();
    [[nodiscard]] static QString subscribeChat(const QString &chatId);
    [[nodiscard]] static QString unsubscribeChat(const QString &chatId);
    [[nodiscard]] static QString typingStart(const QString &chatId);
    [[nodiscard]] static QString typingStop(const QString &chatId);
};

} // namespace velmorix
