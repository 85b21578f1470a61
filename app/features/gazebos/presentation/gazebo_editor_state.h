/*
 * Exposes an editor form to QML: bindable values, per-field errors and a saving state. Number
 * fields are kept as text so that unfinished input can be held and reported; they become integers
 * in body. Setting store and gazeboId, in either order, loads the values, and submit then leads to
 * finished or to a text in error. Related properties share a notify signal, so one emission
 * refreshes a whole group of bindings.
 */
#pragma once

#include "features/gazebos/data/gazebo_store.h"
#include "gazebo_mutation.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")

namespace velmorix {

// The gazebo editor's form: the values (filled from the gazebo when editing),
// validation on submit, and one submission at a time with a command id that
// an identical resubmission reuses.
class GazeboEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY storeChanged)
    // Empty: a new gazebo.
    Q_PROPERTY(QString gazeboId READ gazeboId WRITE setGazeboId NOTIFY gazeboIdChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY gazeboIdChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY valuesChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY valuesChanged)
    Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY valuesChanged)
    Q_PROPERTY(QString maximum READ maximum WRITE setMaximum NOTIFY valuesChanged)
    Q_PROPERTY(bool screenSharingEnabled READ screenSharingEnabled WRITE setScreenSharingEnabled
                   NOTIFY valuesChanged)
    Q_PROPERTY(QString titleError READ titleError NOTIFY validationChanged)
    Q_PROPERTY(QString positionError READ positionError NOTIFY validationChanged)
    Q_PROPERTY(QString maximumError READ maximumError NOTIFY validationChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString error READ error NOTIFY savingChanged)
public:
    // Counted by CodePointLimit, which setTitle applies on each write, so validate does not check
    // the length.
    static constexpr int titleLimit = 80;
    static constexpr int descriptionLimit = 500;
    // Inclusive: a width of 600 gives the dialog, 599.5 the full page.
    static constexpr int dialogMinWidth = 600;

    explicit GazeboEditorState(QObject *parent = nullptr);
    ~GazeboEditorState() override;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] QString gazeboId() const { return m_gazeboId; }
    void setGazeboId(const QString &id);
    [[nodiscard]] QString pageTitle() const;

    [[nodiscard]] QString title() const { return m_title; }
    void setTitle(const QString &text);
    [[nodiscard]] QString description() const { return m_description; }
    void setDescription(const QString &text);
    [[nodiscard]] QString position() const { return m_position; }
    void setPosition(const QString &text);
    [[nodiscard]] QString maximum() const { return m_maximum; }
    void setMaximum(const QString &text);
    [[nodiscard]] bool screenSharingEnabled() const { return m_screenSharingEnabled; }
    void setScreenSharingEnabled(bool enabled);

    [[nodiscard]] QString titleError() const { return m_titleError; }
    [[nodiscard]] QString positionError() const { return m_positionError; }
    [[nodiscard]] QString maximumError() const { return m_maximumError; }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] QString error() const { return m_error; }

    // Replaces the whole GazeboMutation, so an id held for a resubmission does not carry over; set
    // the generator before the first submit.
    void setIdGenerator(GazeboMutation::IdGenerator generate) {
        m_mutation = GazeboMutation(std::move(generate));
    }

    // Dialog from 600 px of window width, else a full page.
    [[nodiscard]] static bool asDialog(double windowWidth) { return windowWidth >= dialogMinWidth; }
    // "Введите число от 0 до 10000" unless `text` is a whole number within.
    [[nodiscard]] static QString boundedError(const QString &text, int lower, int upper);
    // The body (before the command id) for the current values.
    [[nodiscard]] Json body() const;

    Q_INVOKABLE void submit();

Q_SIGNALS:
    void storeChanged();
    void gazeboIdChanged();
    // Also emitted once by fill after it has set all the values, so a listener never sees a
    // half-filled form.
    void valuesChanged();
    void validationChanged();
    void savingChanged();
    // A save succeeded: the editor closes.
    void finished();

private:
    void fill();
    [[nodiscard]] bool validate();
    // Static with guarded pointers because the coroutine can outlive the editor and the store; id
    // and body are passed by value so that they live in its frame.
    static QCoro::Task<void> send(QPointer<GazeboEditorState> self, QPointer<GazeboStore> store,
                                  QString gazeboId, Json body);

    QPointer<GazeboStore> m_store;
    QString m_gazeboId;
    // True once a gazebo with the current id was found and copied; a miss leaves it false, so a
    // later fill can try again.
    bool m_filled = false;
    QString m_title;
    QString m_description;
    // Starting values of a new gazebo, as text; both number defaults pass the ranges in validate.
    QString m_position = QStringLiteral("0");
    QString m_maximum = QStringLiteral("25");
    bool m_screenSharingEnabled = false;
    QString m_titleError;
    QString m_positionError;
    QString m_maximumError;
    GazeboMutation m_mutation;
    bool m_saving = false;
    QString m_error;
};

} // namespace velmorix
