/*
 * Backs a QML dialog that lists audio inputs and outputs, switches between them, plays an output
 * test and shows a level meter. QML binds to the properties and calls the invokable methods, while
 * the longer work is declared as QCoro coroutines. Several of those are static and receive a
 * QPointer to the dialog, so one that resumes after the dialog was destroyed finds null instead of
 * a dangling this. Two signals split the updates: levelChanged belongs to the meter's two values
 * alone, so a moving meter need not make QML read the device lists again.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/call/gazebo_call_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <chrono>
#include <optional>

Q_MOC_INCLUDE("features/gazebos/call/gazebo_call_controller.h")

namespace velmorix {

// The audio devices dialog of a connected call: the lists with their
// selection (the manager's), a pending switch, one error line, the level
// meter and the output test. It holds no subscriptions beyond its life.
class DesktopAudioDevicesDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboCallController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)
    // "loading", "failed" or "lists".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    // [{id, label}]
    Q_PROPERTY(QVariantList inputs READ inputs NOTIFY changed)
    Q_PROPERTY(QVariantList outputs READ outputs NOTIFY changed)
    Q_PROPERTY(QString selectedInputId READ selectedInputId NOTIFY changed)
    Q_PROPERTY(QString selectedOutputId READ selectedOutputId NOTIFY changed)
    Q_PROPERTY(QString pendingSelection READ pendingSelection NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(double testVolume READ testVolume WRITE setTestVolume NOTIFY changed)
    Q_PROPERTY(bool sectionsEnabled READ sectionsEnabled NOTIFY changed)
    Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
    // "", "permission" or "unavailable".
    Q_PROPERTY(QString microphoneNotice READ microphoneNotice NOTIFY changed)
    Q_PROPERTY(QString microphoneNoticeText READ microphoneNoticeText NOTIFY changed)
    Q_PROPERTY(bool microphoneRetryEnabled READ microphoneRetryEnabled NOTIFY changed)
    // The meter's shown value, 0..1, and whether it is in the danger colour.
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool levelDanger READ levelDanger NOTIFY levelChanged)
public:
    // The default length of the output test, five seconds; each dialog copies it into m_testLimit
    // and can then be given another limit.
    static constexpr std::chrono::milliseconds testLimit{5000};

    explicit DesktopAudioDevicesDialogState(QObject *parent = nullptr);
    ~DesktopAudioDevicesDialogState() override;

    [[nodiscard]] GazeboCallController *controller() const { return m_controller; }
    void setController(GazeboCallController *controller);
    // Changes this dialog's limit only and emits nothing, since the limit is not a QML property.
    void setTestLimit(std::chrono::milliseconds limit) { m_testLimit = limit; }

    [[nodiscard]] QString body() const;
    // Gives a reference to the member itself, so it is valid only as long as the dialog lives and
    // shows later changes of the snapshot.
    [[nodiscard]] const GazeboAudioDevices &devices() const { return m_devices; }
    [[nodiscard]] QVariantList inputs() const;
    [[nodiscard]] QVariantList outputs() const;
    [[nodiscard]] QString selectedInputId() const;
    [[nodiscard]] QString selectedOutputId() const;
    // With no switch pending QML gets an empty string, so a binding can test for emptiness and
    // never meets undefined.
    [[nodiscard]] QString pendingSelection() const { return m_pending.value_or(QString()); }
    [[nodiscard]] QString error() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool testing() const { return m_testing; }
    [[nodiscard]] double testVolume() const { return m_testVolume; }
    void setTestVolume(double volume);
    [[nodiscard]] bool sectionsEnabled() const;
    [[nodiscard]] bool testEnabled() const;
    [[nodiscard]] QString microphoneNotice() const;
    [[nodiscard]] QString microphoneNoticeText() const;
    [[nodiscard]] bool microphoneRetryEnabled() const;
    [[nodiscard]] double level() const;
    [[nodiscard]] bool levelDanger() const;

    // Refreshes the lists once as the dialog opens.
    Q_INVOKABLE void start();
    Q_INVOKABLE void dispose();
    Q_INVOKABLE void refresh();
    // QML hands over just the id; the flag tells whether it belongs to the inputs or the outputs,
    // as the id alone does not say.
    Q_INVOKABLE void select(const QString &deviceId, bool input);
    Q_INVOKABLE void testOutput();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void retryMicrophone();

    // The device is taken by value so that the coroutine frame owns its copy; a reference could
    // dangle after the first suspension.
    QCoro::Task<void> selectDevice(GazeboAudioDevice device, bool input);
    QCoro::Task<void> runTest();

Q_SIGNALS:
    void controllerChanged();
    void changed();
    void levelChanged();

private:
    // Differs from a QPointer check: the dialog can be disposed while the object still exists, so
    // a resumed coroutine has both conditions to consider.
    [[nodiscard]] bool mounted() const { return !m_disposed; }
    [[nodiscard]] std::optional<GazeboAudioDevice> testDevice() const;
    void takeManagerDevices();
    static QCoro::Task<void> runRefresh(QPointer<DesktopAudioDevicesDialogState> self);
    static QCoro::Task<void> runSelect(QPointer<DesktopAudioDevicesDialogState> self,
                                       GazeboAudioDevice device, bool input);
    static QCoro::Task<void> runTestOutput(QPointer<DesktopAudioDevicesDialogState> self);
    static QCoro::Task<void> runOpenSettings(QPointer<DesktopAudioDevicesDialogState> self);

    StoreBinding<GazeboCallController> m_controller;
    GazeboAudioDevices m_devices;
    bool m_refreshing = false;
    bool m_listFailed = false;
    // Absent and empty are distinct states here, though pendingSelection() shows both to QML as an
    // empty string.
    std::optional<QString> m_pending;
    std::optional<QString> m_error;
    bool m_testing = false;
    double m_testVolume = 0.5;
    std::chrono::milliseconds m_testLimit = testLimit;
    // Starts false, so the dialog counts as mounted from construction on, before start() is
    // called.
    bool m_disposed = false;
};

} // namespace velmorix
