#pragma once

#include "core/paged_list.h"
#include "features/gazebos/data/gazebo_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")

namespace velmorix {

// "05.03.2026  09:07" in local time.
[[nodiscard]] QString recordingDateLabel(Instant startedAt);
// "Готова", "Обрабатывается", …
[[nodiscard]] QString recordingAvailabilityLabel(GazeboRecordingAvailability availability);
// The user text of a failed recordings load.
[[nodiscard]] QString recordingLoadErrorText(const std::exception_ptr &failure);
// The transcript or the replay is still being prepared on the server.
[[nodiscard]] bool isRecordingProcessing(const GazeboRecordingExperience &experience);

// The recording history page: the gazebo's sessions page by page without
// repeated ids, and one open session whose experience is polled on a growing
// delay (2, 4, 8, then 15 s) while the server still prepares it.
class GazeboRecordingHistoryScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QString gazeboId READ gazeboId WRITE setGazeboId NOTIFY changed)
    Q_PROPERTY(
        QString initialSessionId READ initialSessionId WRITE setInitialSessionId NOTIFY changed)
    Q_PROPERTY(bool openSummary READ openSummary WRITE setOpenSummary NOTIFY changed)
    Q_PROPERTY(bool showSummary READ showSummary WRITE setShowSummary NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString selectedSessionId READ selectedSessionId NOTIFY changed)
    // [{id, date, availability}]
    Q_PROPERTY(QVariantList sessions READ sessionRows NOTIFY changed)
    // "loading", "failure", "empty" or "list".
    Q_PROPERTY(QString historyBody READ historyBody NOTIFY changed)
    // "none", "spinner" or "failure".
    Q_PROPERTY(QString historyFooter READ historyFooter NOTIFY changed)
    Q_PROPERTY(QString historyErrorText READ historyErrorText NOTIFY changed)
    // "loading", "failure", "none" or "player".
    Q_PROPERTY(QString playerBody READ playerBody NOTIFY changed)
    Q_PROPERTY(QStringList statusLines READ statusLines NOTIFY changed)
    Q_PROPERTY(QString experienceErrorText READ experienceErrorText NOTIFY changed)
    // Whether back leaves the page (else it returns to the list).
    Q_PROPERTY(bool canPop READ canPop NOTIFY changed)
    Q_PROPERTY(bool loadingHistory READ loadingHistory NOTIFY changed)
public:
    using StartTimer =
        std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;
    static constexpr double loadMoreDistance = 320;

    explicit GazeboRecordingHistoryScreenState(QObject *parent = nullptr);
    ~GazeboRecordingHistoryScreenState() override;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] QString gazeboId() const { return m_gazeboId; }
    void setGazeboId(const QString &id);
    [[nodiscard]] QString initialSessionId() const { return m_initialSessionId; }
    void setInitialSessionId(const QString &id);
    void setInitialSession(GazeboRecordingSessionSummary session);
    [[nodiscard]] bool openSummary() const { return m_openSummary; }
    void setOpenSummary(bool open);
    [[nodiscard]] bool showSummary() const { return m_showSummary; }
    void setShowSummary(bool show);
    // Tests drive the poll timer.
    void setStartTimer(StartTimer startTimer) { m_startTimer = std::move(startTimer); }

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString selectedSessionId() const { return m_selected.value_or(QString()); }
    [[nodiscard]] const std::vector<GazeboRecordingSessionSummary> &sessions() const {
        return m_sessions.rows();
    }
    [[nodiscard]] QVariantList sessionRows() const;
    [[nodiscard]] QString historyBody() const;
    [[nodiscard]] QString historyFooter() const;
    [[nodiscard]] QString historyErrorText() const;
    [[nodiscard]] QString playerBody() const;
    [[nodiscard]] QStringList statusLines() const;
    [[nodiscard]] QString experienceErrorText() const;
    [[nodiscard]] bool canPop() const { return !m_selected || m_openedDirectly; }
    [[nodiscard]] const std::optional<GazeboRecordingExperience> &experience() const {
        return m_experience;
    }
    // Raised whenever a loaded experience replaces the held one.
    [[nodiscard]] std::uint64_t experienceRevision() const { return m_experienceRevision; }
    [[nodiscard]] const std::optional<QString> &cursor() const { return m_sessions.cursor(); }
    [[nodiscard]] bool loadingHistory() const { return m_sessions.loading(); }

    // Starts once the store and the gazebo are known.
    Q_INVOKABLE void start();
    Q_INVOKABLE void loadHistory(bool reset = false);
    Q_INVOKABLE void scrolled(double remaining);
    Q_INVOKABLE void select(const QString &sessionId);
    Q_INVOKABLE void backToHistory();
    Q_INVOKABLE void retryExperience();
    // Stops polling; later answers are dropped.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void changed();

private:
    void tryStart();
    void cancelPoll();
    void schedulePoll(const QString &sessionId);
    void loadExperience(const QString &sessionId, bool polling);
    static QCoro::Task<void> runHistory(QPointer<GazeboRecordingHistoryScreenState> self,
                                        bool reset);
    static QCoro::Task<void> runExperience(QPointer<GazeboRecordingHistoryScreenState> self,
                                           QString sessionId, bool polling, int generation);

    QPointer<GazeboStore> m_store;
    QString m_gazeboId;
    QString m_initialSessionId;
    std::optional<GazeboRecordingSessionSummary> m_initialSession;
    bool m_openSummary = false;
    bool m_showSummary = false;
    bool m_startRequested = false;
    bool m_started = false;
    bool m_disposed = false;
    bool m_openedDirectly = false;
    StartTimer m_startTimer;

    PagedList<GazeboRecordingSessionSummary> m_sessions;
    std::optional<QString> m_selected;
    std::optional<GazeboRecordingExperience> m_experience;
    bool m_loadingExperience = false;
    std::exception_ptr m_experienceError;
    std::function<void()> m_cancelPoll;
    int m_pollAttempt = 0;
    int m_experienceGeneration = 0;
    std::uint64_t m_experienceRevision = 0;
};

} // namespace velmorix
