/*
 * Turns the experience held by the history state into a player, transcript rows and painted
 * speaker lanes. historyUpdated() is the hub: it runs on changed() from the history, acts when the
 * experience revision is new, passes the data to the player state and the transcript, and then
 * signals the views. Lane and segment lookups read the player state and return neutral values
 * while there is none. RecordingLaneItem gets its blocks from the player model at its own width
 * and repaints on lanesChanged(), not on changed().
 */
#include "gazebo_recording_player.h"

#include "gazebo_recording_history_state.h"
#include "qt_recording_media_controller.h"

#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// A fresh signed address on every call.
QCoro::Task<QUrl> replayUrl(QPointer<GazeboStore> store, QString gazeboId, QString sessionId) {
    // Checked when the address is asked for, as the store may have gone since the player was made.
    // Thrown inside the coroutine, the error reaches whoever awaits the task.
    if (!store)
        throw std::runtime_error("no gazebo store");
    auto asking = store->recordingReplayUrl(gazeboId, sessionId);
    co_return co_await std::move(asking);
}

} // namespace

void RecordingTranscriptModel::reset(const GazeboRecordingExperience &experience) {
    // Views must drop their old indexes before the rows go, so the whole rebuild stays between the
    // begin and end calls.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(experience.segments.size());
    for (const RecordingTranscriptSegment &s : experience.segments) {
        const std::int64_t start = recordingMillis(s.sessionStartMs);
        m_rows.push_back(Row{s.id, recordingTimeText(start), recordingSpeakerColor(s.memberUserId),
                             s.speakerDisplayName + u": "_s + s.text, double(start)});
    }
    endResetModel();
}

int RecordingTranscriptModel::rowCount(const QModelIndex &parent) const {
    // Rows have no children. Without this a valid parent would seem to hold the full list again.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordingTranscriptModel::data(const QModelIndex &index, int role) const {
    // The row is checked against the current count, since a reset may have left fewer rows than
    // the index was made for.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case SegmentIdRole:
        return row.id;
    case TimeRole:
        return row.time;
    case ColorRole:
        return row.color;
    case LineRole:
        return row.line;
    case StartRole:
        return row.start;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingTranscriptModel::roleNames() const {
    // QML delegates bind to these names, so renaming one here breaks its bindings there.
    return {{SegmentIdRole, "segmentId"},
            {TimeRole, "timeText"},
            {ColorRole, "speakerColor"},
            {LineRole, "line"},
            {StartRole, "startMs"}};
}

GazeboRecordingPlayerModel::GazeboRecordingPlayerModel(QObject *parent)
    : QObject(parent) {
}

GazeboRecordingPlayerModel::~GazeboRecordingPlayerModel() {
    if (m_state)
        m_state->dispose();
}

void GazeboRecordingPlayerModel::setHistory(GazeboRecordingHistoryScreenState *history) {
    if (!m_history.rebind(history, [this](GazeboRecordingHistoryScreenState *next) {
            return connect(next, &GazeboRecordingHistoryScreenState::changed, this,
                           &GazeboRecordingPlayerModel::historyUpdated);
        }))
        return;
    Q_EMIT historyChanged();
    // Called directly, because a history that has finished loading may not signal again by itself.
    historyUpdated();
}

void GazeboRecordingPlayerModel::componentComplete() {
    // historyUpdated() does nothing until QML has set the initial properties; this call catches up
    // on what arrived before.
    m_complete = true;
    historyUpdated();
}

// The first experience makes the player; a newer one of the same session
// (a poll) keeps it and its media.
void GazeboRecordingPlayerModel::historyUpdated() {
    if (!m_complete || !m_history || !m_history->experience())
        return;
    // changed() also fires for list paging, errors and flags. Without the revision check each of
    // those would reset the transcript.
    if (m_state && m_revision == m_history->experienceRevision())
        return;
    m_revision = m_history->experienceRevision();
    const GazeboRecordingExperience &experience = *m_history->experience();
    // The address resolver below is bound to one session id, so another session needs a new player
    // state.
    if (m_state && m_state->experience().sessionId != experience.sessionId) {
        m_state->dispose();
        m_state.reset();
    }
    if (!m_state) {
        // A factory handed in earlier is kept, and then no network manager is made.
        if (!m_factory) {
            m_network = std::make_unique<QNetworkAccessManager>();
            m_factory = qtRecordingMediaFactory(m_network.get());
        }
        // Store pointer and ids are copied into the resolver, so it keeps asking for this session
        // even after the history has moved on.
        QPointer<GazeboStore> store = m_history->store();
        const QString gazeboId = m_history->gazeboId();
        const QString sessionId = experience.sessionId;
        auto resolve = [store, gazeboId, sessionId] {
            return replayUrl(store, gazeboId, sessionId);
        };
        // Read at each creation, so that a factory set later still counts.
        auto factory = [this](QUrl url) { return m_factory(std::move(url)); };
        // The factory lambda holds a bare this, which works because this object owns the state.
        m_state = std::make_unique<GazeboRecordingPlayerState>(resolve, factory);
        connect(m_state.get(), &GazeboRecordingPlayerState::changed, this,
                &GazeboRecordingPlayerModel::changed);
    }
    // State and transcript are both replaced before the first signal, so a slot that reads lanes,
    // rows and speechEnd() sees one and the same experience.
    m_state->setExperience(experience);
    m_transcript.reset(experience);
    Q_EMIT lanesChanged();
    Q_EMIT changed();
}

QString GazeboRecordingPlayerModel::timeText() const {
    return recordingTimeText(std::int64_t(position())) + u" / "_s +
           recordingTimeText(std::int64_t(speechEnd()));
}

// The order is that of the player state, so an entry's index is the lane number the other methods
// take.
QVariantList GazeboRecordingPlayerModel::lanes() const {
    QVariantList out;
    if (!m_state)
        return out;
    for (const RecordingLane &lane : m_state->lanes())
        out.append(QVariantMap{{u"memberUserId"_s, lane.memberUserId},
                               {u"label"_s, lane.label},
                               {u"color"_s, recordingSpeakerColor(lane.memberUserId)}});
    return out;
}

std::vector<LaneBlock> GazeboRecordingPlayerModel::blocks(int lane, double width) const {
    if (!m_state || lane < 0 || lane >= int(m_state->lanes().size()))
        return {};
    // Each lane is scaled with the same speechEnd(), so blocks in different lanes line up in time.
    return laneBlocks(m_state->lanes()[std::size_t(lane)], m_state->speechEnd(), width);
}

// The pointer is borrowed from the player state. The callers here copy what they need at once;
// don't keep it across an update.
const RecordingSpeechSegment *GazeboRecordingPlayerModel::segment(int lane, int segment) const {
    if (!m_state || lane < 0 || lane >= int(m_state->lanes().size()))
        return nullptr;
    const auto &segments = m_state->lanes()[std::size_t(lane)].segments;
    return segment >= 0 && segment < int(segments.size()) ? segments[std::size_t(segment)]
                                                          : nullptr;
}

// The topmost (last drawn) block under x.
int GazeboRecordingPlayerModel::segmentAt(int lane, double x, double width) const {
    // Walks backwards because paint() draws in ascending order. Ranges are half open: a block at
    // 10 with width 5 covers 10 up to, but not including, 15, so touching blocks don't both match.
    const std::vector<LaneBlock> all = blocks(lane, width);
    for (int i = int(all.size()) - 1; i >= 0; --i)
        if (x >= all[std::size_t(i)].x && x < all[std::size_t(i)].x + all[std::size_t(i)].width)
            return i;
    return -1;
}

QString GazeboRecordingPlayerModel::segmentTooltip(int lane, int index) const {
    const RecordingSpeechSegment *s = segment(lane, index);
    return s ? s->speakerDisplayName + u" · "_s +
                   recordingTimeText(recordingMillis(s->sessionStartMs))
             : QString();
}

QString GazeboRecordingPlayerModel::segmentKey(int lane, int index) const {
    const RecordingSpeechSegment *s = segment(lane, index);
    return s ? u"speech-segment-"_s + s->id : QString();
}

double GazeboRecordingPlayerModel::segmentStart(int lane, int index) const {
    const RecordingSpeechSegment *s = segment(lane, index);
    return s ? double(recordingMillis(s->sessionStartMs)) : -1;
}

double GazeboRecordingPlayerModel::playheadX(double width) const {
    // The namespace is needed: the bare name would find this method instead of the free function.
    return m_state ? velmorix::playheadX(m_state->position(), m_state->speechEnd(), width) : 0;
}

void GazeboRecordingPlayerModel::toggle() {
    if (m_state)
        m_state->toggle();
}

void GazeboRecordingPlayerModel::seek(double ms) {
    // No value means the position was refused, and the seek is ignored.
    const std::optional<std::int64_t> position = recordingSeekPosition(ms);
    if (m_state && position)
        m_state->seek(*position);
}

RecordingLaneItem::RecordingLaneItem(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // paint() lays everything out from width and height, so a resize needs a new paint.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void RecordingLaneItem::setPlayer(GazeboRecordingPlayerModel *player) {
    if (!m_player.rebind(player, [this](GazeboRecordingPlayerModel *next) {
            return connect(next, &GazeboRecordingPlayerModel::lanesChanged, this,
                           [this] { update(); });
        }))
        return;
    Q_EMIT changed();
    update();
}

void RecordingLaneItem::setLane(int lane) {
    if (m_lane == lane)
        return;
    m_lane = lane;
    Q_EMIT changed();
    // update() only schedules a paint, so several setters in a row don't each paint the item.
    update();
}

void RecordingLaneItem::setTrackColor(const QColor &color) {
    if (m_trackColor == color)
        return;
    m_trackColor = color;
    Q_EMIT changed();
    update();
}

void RecordingLaneItem::paint(QPainter *painter) {
    const double w = width();
    const double h = height();
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_trackColor);
    painter->drawRoundedRect(QRectF(0, 0, w, h), 4, 4);
    // The track is already drawn, so an item without a player or a matching lane shows an empty
    // lane. The upper bound matters when a new experience has fewer lanes.
    if (!m_player || !m_player->state() || m_lane < 0 ||
        m_lane >= int(m_player->state()->lanes().size()))
        return;
    painter->setBrush(
        recordingSpeakerColor(m_player->state()->lanes()[std::size_t(m_lane)].memberUserId));
    // Blocks keep 3 pixels free above and below: height 24 gives blocks 18 high starting at y 3.
    // Below height 6 the result stops at 0 instead of turning negative.
    for (const LaneBlock &block : m_player->blocks(m_lane, w))
        painter->drawRoundedRect(QRectF(block.x, 3, block.width, std::max(0.0, h - 6)), 3, 3);
}

} // namespace velmorix
