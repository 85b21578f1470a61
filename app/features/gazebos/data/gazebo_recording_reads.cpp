/*
 * Forwards recording requests to the backend API with the bearer token held at the moment of the
 * call. Summaries are also tied to a generation counter, which forgetSummaries() raises to
 * invalidate those still in flight.
 */
#include "gazebo_recording_reads.h"

#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QPointer>

namespace velmorix {

GazeboRecordingReads::GazeboRecordingReads(GazebosApi *api, TextGetter token,
                                           std::function<bool()> closed, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token))
    , m_closed(std::move(closed)) {
}

GazeboRecordingReads::~GazeboRecordingReads() = default;

QString GazeboRecordingReads::bearer() const {
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token)
        throw GazebosSessionInvalidException::instance();
    return *token;
}

// The token is fetched inside the coroutine, so a missing session reaches the caller as an
// exception from the awaited task, and no request is made.
QCoro::Task<GazeboRecordingSessionPage>
GazeboRecordingReads::sessions(QString gazeboId, std::optional<QString> cursor) {
    const QString token = bearer();
    co_return co_await m_api->recordingSessions(std::move(cursor), std::move(gazeboId), token);
}

QCoro::Task<GazeboRecordingExperience> GazeboRecordingReads::experience(QString gazeboId,
                                                                        QString sessionId) {
    const QString token = bearer();
    co_return co_await m_api->recordingExperience(std::move(gazeboId), std::move(sessionId), token);
}

QCoro::Task<QUrl> GazeboRecordingReads::replayUrl(QString gazeboId, QString sessionId) {
    const QString token = bearer();
    co_return co_await m_api->recordingReplayUrl(std::move(gazeboId), std::move(sessionId), token);
}

QCoro::Task<std::optional<Json>> GazeboRecordingReads::summary(QString gazeboId,
                                                               QString sessionId) {
    const QString token = bearer();
    // Taken before the wait, to be compared after it. If the counter goes from 5 to 6 meanwhile,
    // the summary requested under 5 ends in an exception instead of a result.
    const std::uint64_t generation = m_summaryGeneration;
    QPointer<GazeboRecordingReads> self(this);
    auto summary =
        co_await m_api->recordingSummary(std::move(gazeboId), std::move(sessionId), token);
    // The pointer test must stay first, since m_closed and the counter are members of an object
    // that may have been destroyed during the wait.
    if (!self || m_closed() || m_summaryGeneration != generation)
        throw GazebosSessionInvalidException::instance();
    co_return summary;
}

} // namespace velmorix
