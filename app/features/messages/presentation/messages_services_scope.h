#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class MessagesApi;

// How conversation screens reach the messages interface and the session's
// bearer token: the composition root installs one on its QML engine; tests
// install their own.
class MessagesServicesScope final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    MessagesServicesScope(MessagesApi *api, TokenGetter sessionToken,
                          std::function<void()> onSessionInvalid, QObject *parent);

    // The scope of `context`'s parents or of its QML engine, or null.
    [[nodiscard]] static MessagesServicesScope *maybeOf(const QObject *context);

    [[nodiscard]] MessagesApi *api() const { return m_api; }
    [[nodiscard]] const TokenGetter &sessionToken() const { return m_sessionToken; }
    [[nodiscard]] const std::function<void()> &onSessionInvalid() const {
        return m_onSessionInvalid;
    }

private:
    MessagesApi *m_api;
    TokenGetter m_sessionToken;
    std::function<void()> m_onSessionInvalid;
};

} // namespace velmorix
