/*
 * Keeps the startup link for a single pickup and signals later links.
 */
#include "app_link_source.h"

namespace velmorix {

AppLinkSource::AppLinkSource(QObject *parent)
    : QObject(parent) {
}

std::optional<QUrl> AppLinkSource::takeInitial() {
    return std::exchange(m_initial, std::nullopt);
}

void AppLinkSource::deliver(const QUrl &link, bool atStartup) {
    if (!link.isValid() || link.isEmpty())
        return;
    if (atStartup) {
        // A further startup link replaces one not yet taken.
        m_initial = link;
        return;
    }
    Q_EMIT linkReceived(link);
}

} // namespace velmorix
