#pragma once

#include "features/gazebos/data/gazebo_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <optional>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")

namespace velmorix {

// One section of a recording summary: its title and its texts, as they came.
struct RecordingSummarySection {
    QString title;
    QStringList texts;

    friend bool operator==(const RecordingSummarySection &,
                           const RecordingSummarySection &) = default;
};

// The sections of a summary object that are worth showing: only a ready
// summary of version 1, in the fixed order, without blank texts.
[[nodiscard]] std::vector<RecordingSummarySection> recordingSummarySections(const Json &summary);
// "Итоги готовятся…" and the other single lines shown without sections.
[[nodiscard]] QString recordingSummaryStatusText(const std::optional<Json> &summary);

// The summary panel of one recorded session: loads the summary, asks again
// every 15 s while the server reports it as pending, reloads when the store
// announces an update for the session, and keeps only the newest load.
class RecordingSummaryPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QString gazeboId READ gazeboId WRITE setGazeboId NOTIFY changed)
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // [{title, texts}]
    Q_PROPERTY(QVariantList sections READ sectionRows NOTIFY changed)
    // The line shown without sections.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
public:
    using StartTimer =
        std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;
    static constexpr std::chrono::seconds repoll{15};

    explicit RecordingSummaryPanelState(QObject *parent = nullptr);
    ~RecordingSummaryPanelState() override;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] QString gazeboId() const { return m_gazeboId; }
    void setGazeboId(const QString &id);
    [[nodiscard]] QString sessionId() const { return m_sessionId; }
    void setSessionId(const QString &id);
    void setStartTimer(StartTimer startTimer) { m_startTimer = std::move(startTimer); }

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] std::vector<RecordingSummarySection> sections() const;
    [[nodiscard]] QVariantList sectionRows() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool hasSummary() const { return m_summary.has_value(); }
    [[nodiscard]] const std::optional<QString> &errorText() const { return m_error; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void changed();

private:
    void subscribe();
    void cancelRepoll();
    static QCoro::Task<void> run(QPointer<RecordingSummaryPanelState> self, int generation);

    QPointer<GazeboStore> m_store;
    QString m_gazeboId;
    QString m_sessionId;
    StartTimer m_startTimer;
    QMetaObject::Connection m_subscription;
    std::function<void()> m_cancelRepoll;
    int m_generation = 0;
    bool m_loading = true;
    bool m_disposed = false;
    std::optional<QString> m_error;
    std::optional<Json> m_summary;
};

} // namespace velmorix
