/*
 * Declares an object that joins a gazebo store, a chat id and a paged list of recording sessions
 * into plain values a QML view can bind to. The view supplies the store, the chat and the manage
 * right, then acts through the invokable methods. The properties share one signal, `changed`, so a
 * single emission makes their bindings read again. Work that has to wait is declared as static
 * coroutines, which get what they need as parameters.
 */
#pragma once

#include "core/paged_list.h"
#include "core/ui/store_binding.h"
#include "features/gazebos/data/gazebo_store.h"
#include "gazebo_mutation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <exception>
#include <optional>
#include <vector>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")

namespace velmorix {

// The recordings tab of a group's information screen: the group's gazebo,
// its recording switch for those who manage it, and its sessions page by
// page for the gazebo whose id it remembers.
class GroupGazeboRecordingsTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage WRITE setCanManage NOTIFY changed)
    Q_PROPERTY(QString gazeboId READ gazeboId NOTIFY changed)
    // "loading", "unavailable", "failure", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    // "none", "spinner" or "failure".
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool recordingEnabled READ recordingEnabled NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    // [{id, date, availability}]
    Q_PROPERTY(QVariantList sessions READ sessionRows NOTIFY changed)
    Q_PROPERTY(bool loadingPage READ loadingPage NOTIFY changed)
public:
    static constexpr double loadMoreDistance = 320;

    explicit GroupGazeboRecordingsTabState(QObject *parent = nullptr);
    ~GroupGazeboRecordingsTabState() override;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] QString chatId() const { return m_chatId; }
    void setChatId(const QString &chatId);
    [[nodiscard]] bool canManage() const { return m_canManage; }
    void setCanManage(bool canManage);
    // Replaces the whole mutation object, not just its generator, so whatever state the previous
    // one held goes with it.
    void setIdGenerator(GazeboMutation::IdGenerator generate) {
        m_mutation = GazeboMutation(std::move(generate));
    }

    // The group's gazebo: the store's first one of this chat.
    [[nodiscard]] std::optional<Gazebo> gazebo() const;
    // QML gets an empty string while no id is remembered; code in the class can tell the two apart
    // through the optional.
    [[nodiscard]] QString gazeboId() const { return m_gazeboId.value_or(QString()); }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString footer() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool recordingEnabled() const;
    // The manage right alone is not enough: while `m_saving` is set the switch is off even for a
    // manager.
    [[nodiscard]] bool switchEnabled() const { return m_canManage && !m_saving; }
    // This is a reference, not a copy, so a caller must not keep it longer than this object lives.
    [[nodiscard]] const std::vector<GazeboRecordingSessionSummary> &sessions() const {
        return m_sessions.rows();
    }
    [[nodiscard]] QVariantList sessionRows() const;
    [[nodiscard]] bool loadingPage() const { return m_sessions.loading(); }
    [[nodiscard]] bool saving() const { return m_saving; }

    Q_INVOKABLE void load(bool reset = false);
    Q_INVOKABLE void scrolled(double remaining);
    Q_INVOKABLE void setRecording(bool value);

Q_SIGNALS:
    void changed();
    void failed(const QString &text);

private:
    void restart();
    void storeChanged();
    void loadForCurrentGazebo();
    // The coroutines are static and hold the object by QPointer because they may still be
    // suspended when it is destroyed. The pointer turns null then, which a plain `this` would not
    // show, so it has to be tested again after each wait.
    static QCoro::Task<void> prepare(QPointer<GroupGazeboRecordingsTabState> self);
    // The id comes by value, so the coroutine keeps its own copy even if `m_gazeboId` changes
    // meanwhile.
    static QCoro::Task<void> runLoad(QPointer<GroupGazeboRecordingsTabState> self, QString gazeboId,
                                     bool reset);
    // The store has a QPointer of its own, since it may go while this object stays.
    static QCoro::Task<void> runSwitch(QPointer<GroupGazeboRecordingsTabState> self,
                                       QPointer<GazeboStore> store, QString chatId, Json body);

    StoreBinding<GazeboStore> m_store;
    QString m_chatId;
    bool m_canManage = false;
    GazeboMutation m_mutation;
    PagedList<GazeboRecordingSessionSummary> m_sessions;
    bool m_saving = false;
    std::optional<QString> m_gazeboId;
};

} // namespace velmorix
