#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/data/gazebo_store.h"
#include "gazebo_mutation.h"
#include "gazebo_row_model.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")
Q_MOC_INCLUDE("features/gazebos/data/gazebo_recording_controller.h")

namespace velmorix {

// The gazebos screen: which rooms it lists and how each row looks, the body
// to show, and the row actions of owners and administrators (status change
// and deletion, each guarded against a repeat while it runs and keeping its
// command id across retries).
class GazebosScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::GazeboRecordingController *recording READ recording WRITE setRecording
                   NOTIFY recordingChanged)
    Q_PROPERTY(bool canManage READ canManage WRITE setCanManage NOTIFY changed)
    Q_PROPERTY(
        QString selectedGazeboId READ selectedGazeboId WRITE setSelectedGazeboId NOTIFY changed)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboRowModel *rows READ rows CONSTANT)
public:
    using IdGenerator = GazeboMutation::IdGenerator;

    explicit GazebosScreenState(QObject *parent = nullptr);
    ~GazebosScreenState() override;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] GazeboRecordingController *recording() const { return m_recording; }
    void setRecording(GazeboRecordingController *recording);
    [[nodiscard]] bool canManage() const { return m_canManage; }
    void setCanManage(bool canManage);
    [[nodiscard]] QString selectedGazeboId() const { return m_selectedGazeboId; }
    void setSelectedGazeboId(const QString &id);
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] GazeboRowModel *rows() const { return m_rows.get(); }

    // Tests replace the command id source.
    void setIdGenerator(IdGenerator generate) { m_generate = std::move(generate); }

    // A tap: an active room asks the host to select it.
    Q_INVOKABLE void activate(const QString &gazeboId);
    Q_INVOKABLE void retry();
    // The row menu as [{action, label, destructive}]: empty unless managing.
    Q_INVOKABLE QVariantList menuFor(const QString &gazeboId) const;
    Q_INVOKABLE QString titleOf(const QString &gazeboId) const;
    Q_INVOKABLE void changeStatus(const QString &gazeboId);
    // Whether a deletion may be asked for now (none of this row runs).
    Q_INVOKABLE bool mayDelete(const QString &gazeboId) const;
    // After the user confirmed.
    Q_INVOKABLE void deleteGazebo(const QString &gazeboId);

Q_SIGNALS:
    void storeChanged();
    void recordingChanged();
    void changed();
    void selected(const QString &gazeboId);
    // A store operation failed with this user text.
    void failed(const QString &text);

private:
    struct RowState {
        GazeboMutation status;
        GazeboMutation deletion;
        bool changingStatus = false;
        bool deleting = false;
    };

    void rebuild();
    [[nodiscard]] std::optional<Gazebo> listed(const QString &gazeboId) const;
    RowState &rowState(const QString &gazeboId);
    static QCoro::Task<void> runStatusChange(QPointer<GazebosScreenState> self,
                                             QPointer<GazeboStore> store, QString gazeboId,
                                             Json body);
    static QCoro::Task<void> runDeletion(QPointer<GazebosScreenState> self,
                                         QPointer<GazeboStore> store, QString gazeboId,
                                         QString commandId);

    StoreBinding<GazeboStore> m_store;
    StoreBinding<GazeboRecordingController> m_recording;
    bool m_canManage = false;
    QString m_selectedGazeboId;
    std::vector<Gazebo> m_listed;
    std::unique_ptr<GazeboRowModel> m_rows;
    QHash<QString, RowState> m_rowStates;
    IdGenerator m_generate;
};

} // namespace velmorix
