#pragma once

#include "core/json.h"
#include "features/gazebos/data/gazebo_api_records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

class GazebosApi;

// The gazebo store's read-throughs of recordings: each asks the backend
// with the current session and keeps nothing. Without a session a read
// fails with GazebosSessionInvalidException; so does a summary that arrives
// after the account was cleared or the store closed.
class GazeboRecordingReads final : public QObject {
    Q_OBJECT
public:
    using TextGetter = std::function<std::optional<QString>()>;

    GazeboRecordingReads(GazebosApi *api, TextGetter token, std::function<bool()> closed,
                         QObject *parent = nullptr);
    ~GazeboRecordingReads() override;

    QCoro::Task<GazeboRecordingSessionPage> sessions(QString gazeboId,
                                                     std::optional<QString> cursor);
    QCoro::Task<GazeboRecordingExperience> experience(QString gazeboId, QString sessionId);
    QCoro::Task<std::optional<Json>> summary(QString gazeboId, QString sessionId);
    QCoro::Task<QUrl> replayUrl(QString gazeboId, QString sessionId);

    // Summaries still on their way are dropped.
    void forgetSummaries() { ++m_summaryGeneration; }

private:
    [[nodiscard]] QString bearer() const;

    GazebosApi *m_api;
    TextGetter m_token;
    std::function<bool()> m_closed;
    std::uint64_t m_summaryGeneration = 0;
};

} // namespace velmorix
