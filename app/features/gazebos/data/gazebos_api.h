#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/net/url_query.h"
#include "features/gazebos/data/gazebo_api_records.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class WorkspaceScopedClient;

// The backend's gazebo endpoints: the list, its sync feed and presence,
// tickets and leaving, the gazebo commands, invitations, recordings and the
// warm-up of the connection before a join. Holds no session: every call takes
// the bearer token last. Every failure is a GazebosApiException. Ids go into
// paths as one percent-encoded segment; "." and ".." are refused unsent.
class GazebosApi final {
public:
    static constexpr std::chrono::seconds warmupWindow{30};
    static constexpr std::chrono::seconds warmupTimeout{3};

    GazebosApi(QUrl baseUrl, WorkspaceScopedClient *client, Clock clock = systemClock());

    QCoro::Task<std::vector<Gazebo>> list(QString token);
    QCoro::Task<GazeboSyncPage> sync(std::optional<QString> cursor, QString token);
    QCoro::Task<GazeboPresenceSnapshot> presence(QString token);
    QCoro::Task<GazeboTicket> ticket(QString gazeboId, QString token);
    QCoro::Task<void> leave(QString gazeboId, QString token);

    QCoro::Task<Gazebo> create(Json body, QString token);
    QCoro::Task<Gazebo> update(QString gazeboId, Json body, QString token);
    QCoro::Task<Gazebo> updateManagedGroup(QString chatId, Json body, QString token);
    QCoro::Task<void> deleteGazebo(QString commandId, QString gazeboId, QString token);

    QCoro::Task<GazeboInvitationCreated> createInvitation(QString commandId, QString gazeboId,
                                                          QString recipientId, QString token);
    QCoro::Task<GazeboTicket> invitationTicket(QString commandId, QString invitationId,
                                               QString token);

    QCoro::Task<GazeboActiveRecordingState> activeRecording(QString gazeboId, QString token);
    QCoro::Task<GazeboRecordingSessionPage> recordingSessions(std::optional<QString> cursor,
                                                              QString gazeboId, QString token);
    QCoro::Task<GazeboRecordingExperience> recordingExperience(QString gazeboId, QString sessionId,
                                                               QString token);
    QCoro::Task<std::optional<Json>> recordingSummary(QString gazeboId, QString sessionId,
                                                      QString token);
    QCoro::Task<QUrl> recordingReplayUrl(QString gazeboId, QString sessionId, QString token);

    // Opens the connection to the backend. Concurrent calls share one request;
    // within 30 s of a successful one nothing is sent. Transport failures are
    // swallowed.
    QCoro::Task<void> prewarm();

private:
    struct Warmup {
        SharedResult<void> inFlight;
        std::optional<Instant> lastSuccess;
    };

    // The request core: headers, body, status handling and decoding.
    QCoro::Task<Json> request(QByteArray method, QString path, QString token,
                              std::optional<Json> body = {}, QueryItems query = {},
                              bool allowNoContent = false);
    // "/v1/gazebos/" + the id as one segment + `rest`.
    [[nodiscard]] static QString gazeboPath(const QString &id, const QString &rest = {});
    [[nodiscard]] static QString segment(const QString &id);
    static QCoro::Task<void> warm(QUrl url, QPointer<WorkspaceScopedClient> client, Clock clock,
                                  std::shared_ptr<Warmup> state);

    QUrl m_baseUrl;
    QPointer<WorkspaceScopedClient> m_client;
    Clock m_clock;
    std::shared_ptr<Warmup> m_warmup = std::make_shared<Warmup>();
};

} // namespace velmorix
