/*
 * Holds the configuration in use and keeps memory, the preferences and the reaction catalogue in
 * step. restore fills memory from the stored copy; refresh then sends that copy's tag, so
 * restoring first is what makes the first request conditional. An accepted answer goes through
 * keep before the catalogue sees it, while an unavailable one leaves everything as it was.
 */
#include "server_config_store.h"

#include "features/messages/domain/reaction_catalogue.h"

namespace velmorix {

ServerConfigStore::ServerConfigStore(std::unique_ptr<ServerConfigApi> api,
                                     ReactionCatalogue *catalogue, QString origin,
                                     std::unique_ptr<PreferencesServerConfigStorage> storage,
                                     Clock clock, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_catalogue(catalogue)
    , m_origin(std::move(origin))
    , m_storage(std::move(storage))
    , m_clock(clock ? std::move(clock) : systemClock()) {
}

ServerConfigStore::~ServerConfigStore() = default;

void ServerConfigStore::restore() {
    std::optional<StoredServerConfig> stored = m_storage->read(m_origin);
    if (!stored)
        return;
    m_current = std::move(stored);
    if (m_catalogue)
        m_catalogue->adopt(m_current->reactions);
}

QCoro::Task<void> ServerConfigStore::refresh(QString token) {
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    QPointer<ServerConfigStore> guard(this);
    // The flag must drop even when something below raises.
    struct ClearFlag {
        // A QPointer, since the store may be destroyed during the wait and the flag with it.
        QPointer<ServerConfigStore> store;
        ~ClearFlag() {
            if (store)
                store->m_refreshing = false;
        }
    } clearFlag{guard};

    std::optional<QString> etag = m_current ? m_current->etag : std::nullopt;
    // Arguments are moved in: g++ 12 mishandles temporaries in a co_await.
    QCoro::Task<ServerConfigResult> fetching = m_api->fetch(std::move(etag), std::move(token));
    const ServerConfigResult result = co_await std::move(fetching);
    if (!guard)
        co_return;
    if (std::holds_alternative<ServerConfigUnchanged>(result)) {
        // An unchanged answer still renews fetchedAt. keep takes its arguments by value, so they
        // are copied before m_current is replaced.
        if (m_current)
            keep(m_current->reactions, m_current->etag);
    } else if (const auto *fetched = std::get_if<ServerConfigFetched>(&result)) {
        // Another schema version or an empty list is dropped whole, tag included, so the next
        // request still carries the tag of the list in use.
        if (fetched->config.schemaVersion != 1 || fetched->config.allowedReactions.isEmpty())
            co_return;
        keep(fetched->config.allowedReactions, fetched->etag);
        if (m_catalogue)
            m_catalogue->adopt(m_current->reactions);
    }
}

void ServerConfigStore::keep(QStringList reactions, std::optional<QString> etag) {
    m_current = StoredServerConfig{std::move(reactions), std::move(etag), m_clock()};
    m_storage->write(m_origin, *m_current);
}

} // namespace velmorix
