/*
 * Declares what QML uses to play a recording: a transcript list model, a player model that follows
 * a history state, and an item that paints one speaker's lane. Data runs from the history through
 * the player model to the transcript and lanes, while toggle() and seek() go the other way, into
 * the player state. That state exists only after the first experience has arrived, and a change of
 * session replaces it.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "gazebo_recording_history_state.h"
#include "gazebo_recording_player_state.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>

// A forward declaration is enough for the unique_ptr below, because the constructor and destructor
// are defined in the source file, where the type is complete.
class QNetworkAccessManager;

namespace velmorix {

// The transcript of the shown session as rows of a lazy list.
class RecordingTranscriptModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // Starts above Qt::UserRole, as the values below it are kept for Qt's own roles.
    enum Role { SegmentIdRole = Qt::UserRole + 1, TimeRole, ColorRole, LineRole, StartRole };

    using QAbstractListModel::QAbstractListModel;
    // Replaces the whole list; there is no incremental update, so each experience taken over gives
    // views a model reset.
    void reset(const GazeboRecordingExperience &experience);
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    // Holds texts ready for display, so data() formats nothing while the list scrolls.
    struct Row {
        QString id;
        QString time;
        QColor color;
        QString line;
        // In milliseconds, as a double because that is the number type of JavaScript.
        double start = 0;
    };
    std::vector<Row> m_rows;
};

// The player of one session of a recording history page: the session's
// experience comes from the page's state, the playback address from the
// store, the sound from Qt Multimedia (tests hand in their own controllers).
class GazeboRecordingPlayerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboRecordingHistoryScreenState *history READ history WRITE setHistory
                   NOTIFY historyChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool mediaError READ mediaError NOTIFY changed)
    Q_PROPERTY(QString mediaErrorText READ mediaErrorText NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double speechEnd READ speechEnd NOTIFY lanesChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(int activeRow READ activeRow NOTIFY changed)
    Q_PROPERTY(int laneCount READ laneCount NOTIFY lanesChanged)
    Q_PROPERTY(QVariantList lanes READ lanes NOTIFY lanesChanged)
    Q_PROPERTY(QAbstractItemModel *transcript READ transcript CONSTANT)
public:
    explicit GazeboRecordingPlayerModel(QObject *parent = nullptr);
    ~GazeboRecordingPlayerModel() override;

    [[nodiscard]] GazeboRecordingHistoryScreenState *history() const { return m_history; }
    void setHistory(GazeboRecordingHistoryScreenState *history);
    // Before the first press; the default plays through Qt Multimedia.
    void setMediaFactory(RecordingMediaFactory factory) { m_factory = std::move(factory); }

    // This and the getters below give false, 0, an empty text or -1 without a player state, so QML
    // can bind to them from the beginning.
    [[nodiscard]] bool available() const { return m_state && m_state->available(); }
    [[nodiscard]] bool preparing() const { return m_state && m_state->preparing(); }
    [[nodiscard]] bool playing() const { return m_state && m_state->playing(); }
    [[nodiscard]] bool mediaError() const { return m_state && m_state->mediaError(); }
    [[nodiscard]] QString mediaErrorText() const {
        return m_state ? m_state->mediaErrorText() : QString();
    }
    [[nodiscard]] double position() const { return m_state ? double(m_state->position()) : 0; }
    // Its property is notified by lanesChanged(), so bindings on it aren't evaluated again for
    // each changed().
    [[nodiscard]] double speechEnd() const { return m_state ? double(m_state->speechEnd()) : 0; }
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] int activeRow() const { return m_state ? m_state->activeRow() : -1; }
    [[nodiscard]] int laneCount() const { return m_state ? int(m_state->lanes().size()) : 0; }
    [[nodiscard]] QVariantList lanes() const;
    // The model object stays the same for life and only its rows are reset, which is why the
    // property can be CONSTANT.
    [[nodiscard]] QAbstractItemModel *transcript() { return &m_transcript; }
    // Null before the first experience and replaced on a change of session, so don't keep the
    // pointer.
    [[nodiscard]] GazeboRecordingPlayerState *state() const { return m_state.get(); }

    // A lane's blocks at `width` pixels and the segment under `x`.
    [[nodiscard]] std::vector<LaneBlock> blocks(int lane, double width) const;
    // Returns -1 when no block is hit. The lookups below accept that value and answer with an
    // empty text or -1.
    Q_INVOKABLE int segmentAt(int lane, double x, double width) const;
    Q_INVOKABLE QString segmentTooltip(int lane, int segment) const;
    Q_INVOKABLE QString segmentKey(int lane, int segment) const;
    Q_INVOKABLE double segmentStart(int lane, int segment) const;
    Q_INVOKABLE double playheadX(double width) const;

    // Does nothing while there is no player state.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double ms);

    // QQmlParserStatus requires it; the work waits for componentComplete().
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void historyChanged();
    // Forwarded from the player state, and also emitted after a new experience is taken over.
    void changed();
    // Emitted once for each experience taken over; the lane items repaint on it.
    void lanesChanged();

private:
    void historyUpdated();
    [[nodiscard]] const RecordingSpeechSegment *segment(int lane, int segment) const;

    StoreBinding<GazeboRecordingHistoryScreenState> m_history;
    // If still empty when the first player state is made, historyUpdated() fills in the default.
    RecordingMediaFactory m_factory;
    // Declared before m_state so that it is destroyed after it: the default factory works with a
    // raw pointer to this manager.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<GazeboRecordingPlayerState> m_state;
    RecordingTranscriptModel m_transcript;
    // The revision last taken over. It is compared only once m_state exists, so the initial 0
    // can't hide a first experience.
    std::uint64_t m_revision = 0;
    bool m_complete = false;
};

// One speaker's lane, painted as one item: the track and the speech blocks.
// The playhead is a separate thin item, so playing repaints nothing here.
class RecordingLaneItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        velmorix::GazeboRecordingPlayerModel *player READ player WRITE setPlayer NOTIFY changed)
    Q_PROPERTY(int lane READ lane WRITE setLane NOTIFY changed)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
public:
    explicit RecordingLaneItem(QQuickItem *parent = nullptr);

    [[nodiscard]] GazeboRecordingPlayerModel *player() const { return m_player; }
    void setPlayer(GazeboRecordingPlayerModel *player);
    [[nodiscard]] int lane() const { return m_lane; }
    void setLane(int lane);
    [[nodiscard]] QColor trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor &color);

    // Qt Quick may call this on the render thread while the main thread is blocked, so it should
    // read state and not change it.
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    StoreBinding<GazeboRecordingPlayerModel> m_player;
    // -1 means no lane is chosen, and only the track is painted.
    int m_lane = -1;
    QColor m_trackColor;
};

} // namespace velmorix
