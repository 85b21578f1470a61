#pragma once

#include "server_config.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>

namespace velmorix {

class WorkspaceScopedClient;

// GET /v1/config, conditional on the stored entity tag. Never raises for
// transport, status or format problems: those are ServerConfigUnavailable.
class ServerConfigApi {
public:
    ServerConfigApi(QUrl baseUrl, WorkspaceScopedClient *client);
    virtual ~ServerConfigApi() = default;

    [[nodiscard]] virtual QCoro::Task<ServerConfigResult> fetch(std::optional<QString> etag,
                                                                QString token);

private:
    QUrl m_baseUrl;
    QPointer<WorkspaceScopedClient> m_client;
};

} // namespace velmorix
