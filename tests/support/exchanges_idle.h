#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTest>

namespace velmorix::test {

// Whether every HTTP exchange `client` started (a WorkspaceScopedClient, or
// anything that owns its QNetworkAccessManager) has been answered or failed.
inline bool exchangesIdle(const QObject &client) {
    const auto managers = client.findChildren<QNetworkAccessManager *>();
    for (const QNetworkAccessManager *manager : managers) {
        const auto replies = manager->findChildren<QNetworkReply *>();
        for (const QNetworkReply *reply : replies)
            if (!reply->isFinished())
                return false;
    }
    return true;
}

// Runs the event loop until the client's exchanges have all been answered,
// and what their answers started has run: a check that nothing came of an
// answer then holds because the answer was there, not because time passed.
// False when an exchange is still open after `limitMs`.
[[nodiscard]] inline bool waitExchangesIdle(const QObject &client, int limitMs = 5000) {
    int calm = 0;
    return QTest::qWaitFor(
        [&] {
            calm = exchangesIdle(client) ? calm + 1 : 0;
            return calm >= 2;
        },
        limitMs);
}

} // namespace velmorix::test
