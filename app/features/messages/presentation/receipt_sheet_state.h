#pragma once

#include "features/messages/data/messages_api_values.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <optional>

namespace velmorix {

class TimelineStore;
class UserDirectoryStore;

// One person of the detailed receipts, with the state shown beside the name.
struct ReceiptPerson {
    QString name;
    QString status; // "Прочитано", "Доставлено" or "Отправлено"
    bool read = false;
};
struct ReceiptSection {
    QString title; // "Прочитали — 3"
    std::vector<ReceiptPerson> people;
};

// Read first (whatever the delivered flag says), then received, then not
// yet seen; empty groups are left out. `nameOf` answers none for strangers.
[[nodiscard]] std::vector<ReceiptSection>
receiptSections(const std::vector<ReceiptDetail> &details,
                const std::function<std::optional<QString>(const QString &)> &nameOf);

// "Кто прочитал" for one own message: loads the receipt summary and reloads
// it 700 ms after the chat's receipts last moved while the sheet is open.
// Created loading, so the first frame shows the spinner, not a failure.
class ReceiptSheetState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(velmorix::TimelineStore *timeline MEMBER m_timeline NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory MEMBER m_directory NOTIFY inputsChanged)
    Q_PROPERTY(QString messageId MEMBER m_messageId NOTIFY inputsChanged)
    Q_PROPERTY(int reloadDelayMs READ reloadDelayMs WRITE setReloadDelayMs NOTIFY inputsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
    Q_PROPERTY(bool aggregate READ aggregate NOTIFY changed)
    Q_PROPERTY(QString deliveredValue READ deliveredValue NOTIFY changed)
    Q_PROPERTY(QString readValue READ readValue NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sectionsVariant NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_MOC_INCLUDE("features/messages/data/timeline_store.h")
    Q_MOC_INCLUDE("features/users/data/user_directory_store.h")
public:
    static constexpr int reloadDelay = 700;
    static constexpr auto fallbackError = u"Не удалось узнать, кто получил";

    explicit ReceiptSheetState(QObject *parent = nullptr);
    ~ReceiptSheetState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] int reloadDelayMs() const { return m_reload.interval(); }
    void setReloadDelayMs(int ms) { m_reload.setInterval(ms); }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool hasSummary() const { return m_summary.has_value(); }
    [[nodiscard]] bool aggregate() const { return m_summary && m_summary->isAggregate(); }
    [[nodiscard]] QString deliveredValue() const;
    [[nodiscard]] QString readValue() const;
    [[nodiscard]] std::vector<ReceiptSection> sections() const;
    [[nodiscard]] QVariantList sectionsVariant() const;
    // With a summary: a later failure, shown under it. Without one: the
    // failure shown in its place.
    [[nodiscard]] const QString &errorText() const { return m_error; }

    // Starts listening and loading; componentComplete calls it for QML.
    void start();
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void inputsChanged();
    void changed();

private:
    QCoro::Task<void> load();
    void onTimeline();

    QPointer<TimelineStore> m_timeline;
    QPointer<UserDirectoryStore> m_directory;
    QString m_messageId;
    QMetaObject::Connection m_connection;
    QTimer m_reload;
    std::optional<ReceiptSummary> m_summary;
    QString m_error;
    bool m_loading = true;
    std::int64_t m_revision = 0;
    std::int64_t m_loadedRevision = 0;
    bool m_started = false;
    bool m_disposed = false;
    int m_generation = 0;
};

} // namespace velmorix
