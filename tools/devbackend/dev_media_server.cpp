/*
 * Hands the gazebos their residents, then, where the media client is built in, starts a local
 * server and feeds its room changes back into the gazebos. The residents go in before any early
 * return, so they are set even when no server runs. The caller owns the returned server, and the
 * gazebos must outlive it, because its signal handler holds a reference to them.
 */
#include "dev_media_server.h"

#include "fakes/fake_gazebos_backend.h"

#ifdef VELMORIX_HAS_MEDIA_CLIENT
#include "fakes/media/fake_media_server.h"

#include <QUrl>
#endif

namespace velmorix::devbackend {

std::shared_ptr<QObject> startMediaServer(const std::function<void(const QString &)> &say,
                                          test::FakeGazebosBackend &gazebos,
                                          const test::FakeGazebosSettings &tickets,
                                          Residents residents) {
    for (auto it = residents.cbegin(); it != residents.cend(); ++it)
        gazebos.followMediaRoom(it.key(), it.value());
#ifdef VELMORIX_HAS_MEDIA_CLIENT
    test::FakeMediaServerSettings settings;
    settings.apiKey = tickets.mediaApiKey;
    settings.secret = tickets.mediaSecret;
    // A ticket address without a port falls back to 8788; one ending in :9000 gives 9000.
    settings.port = quint16(QUrl(tickets.mediaUrl).port(8788));
    auto server = std::make_shared<test::FakeMediaServer>(settings);
    if (server->port() == 0) {
        say(QStringLiteral("media server: cannot listen on 127.0.0.1:%1").arg(settings.port));
        return nullptr;
    }
    say(QStringLiteral("media server on %1").arg(server->url()));
    gazebos.setPresenceFromMedia(true);
    // A shared pointer captured by the server's own connection would keep the server alive for
    // good.
    test::FakeMediaServer *raw = server.get();
    QObject::connect(raw, &test::FakeMediaServer::roomChanged, raw,
                     [raw, &gazebos, residents](const QString &room) {
                         // Each change passes the room's whole list, residents first: one resident
                         // and two participants make three entries.
                         QList<std::pair<QString, QString>> present = residents.value(room);
                         for (const auto &p : raw->participants(room))
                             present.append({p.identity, p.name});
                         gazebos.followMediaRoom(room, present);
                     });
    return server;
#else
    Q_UNUSED(tickets);
    say(QStringLiteral("media server: not in this build"));
    return nullptr;
#endif
}

} // namespace velmorix::devbackend
