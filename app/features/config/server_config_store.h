#pragma once

#include "core/instant.h"
#include "server_config.h"
#include "server_config_api.h"
#include "server_config_storage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace velmorix {

class ReactionCatalogue;

// Keeps the server's configuration: the stored copy at start-up, a
// conditional refresh after sign-in, and every accepted reaction list handed
// to the catalogue. A missing or broken configuration never blocks anything.
class ServerConfigStore final : public QObject {
    Q_OBJECT
public:
    ServerConfigStore(std::unique_ptr<ServerConfigApi> api, ReactionCatalogue *catalogue,
                      QString origin, std::unique_ptr<PreferencesServerConfigStorage> storage,
                      Clock clock = {}, QObject *parent = nullptr);
    ~ServerConfigStore() override;

    void restore();
    // Completes at once when a refresh is already running.
    [[nodiscard]] QCoro::Task<void> refresh(QString token);

    [[nodiscard]] const std::optional<StoredServerConfig> &current() const { return m_current; }
    [[nodiscard]] const QString &origin() const { return m_origin; }

private:
    void keep(QStringList reactions, std::optional<QString> etag);

    std::unique_ptr<ServerConfigApi> m_api;
    QPointer<ReactionCatalogue> m_catalogue;
    QString m_origin;
    std::unique_ptr<PreferencesServerConfigStorage> m_storage;
    Clock m_clock;
    std::optional<StoredServerConfig> m_current;
    bool m_refreshing = false;
};

} // namespace velmorix
