/*
 * Works out where a portal request lives on the bus and hands the portal's signals to a waiting
 * coroutine or handler.
 */
#include "portal_response.h"

#include <QCoreApplication>

namespace velmorix {

QString portalRequestPath(const QDBusConnection &bus, const QString &token) {
    QString sender = bus.baseService();
    // The unique name :1.42 becomes 1_42 in the path.
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

void PortalResponse::onResponse(uint code, const QVariantMap &results) {
    if (response)
        return;
    // Stored before the waiter is queued, since the resumed coroutine finds its answer here.
    response = std::make_pair(code, results);
    if (auto h = std::exchange(waiter, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void PortalSessionClosed::onClosed(const QVariantMap &) {
    if (auto run = std::exchange(handler, {}))
        run();
}

} // namespace velmorix
