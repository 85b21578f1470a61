#pragma once

#include "features/bots/domain/bot_record.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmorix {

class WorkspaceScopedClient;
struct HttpResponse;

// A refusal of the bots interface, with a Russian message for the page.
class BotsApiException : public std::runtime_error {
public:
    explicit BotsApiException(QString message);
    [[nodiscard]] const QString &message() const { return m_message; }

    // "Сессия истекла. Войдите снова."
    [[nodiscard]] static const BotsApiException &sessionExpired();
    // "Управлять ботами могут только владелец или администратор воркспейса"
    [[nodiscard]] static const BotsApiException &forbidden();

private:
    QString m_message;
};

// The workspace's bots: list, create, rotate a credential, revoke. Unlike the
// other interfaces each page makes its own instance over its own HTTP
// client and closes it; a request refused for the session is repeated once
// when the token was renewed meanwhile. Bot ids go into paths as one
// percent-encoded segment.
class BotsApi final {
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using WorkspaceIdGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<QCoro::Task<void>()>;

    BotsApi(QUrl baseUrl, WorkspaceIdGetter workspaceId, TokenGetter token, Revalidate revalidate);
    ~BotsApi();
    BotsApi(const BotsApi &) = delete;
    BotsApi &operator=(const BotsApi &) = delete;

    // The permissions every new bot gets, in order.
    [[nodiscard]] static QStringList defaultScopes();

    QCoro::Task<std::vector<BotRecord>> list(QString token);
    QCoro::Task<CreatedBot> create(QString commandId, QString name, QString token);
    QCoro::Task<QString> rotate(QString botId, QString commandId, QString token);
    QCoro::Task<void> revoke(QString botId, QString commandId, QString token);
    // Closes this interface's own HTTP client; later requests fail.
    void close();

private:
    QCoro::Task<Json> request(QByteArray method, QString path, QString token,
                              std::optional<Json> body);

    QUrl m_baseUrl;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    TokenGetter m_token;
    Revalidate m_revalidate;
    std::shared_ptr<bool> m_alive;
};

} // namespace velmorix
