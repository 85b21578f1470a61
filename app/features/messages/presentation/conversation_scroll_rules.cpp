#include "conversation_scroll_rules.h"

#include "core/async.h"

#include <QMetaObject>
#include <QQuickWindow>

#include <cmath>
#include <utility>

namespace velmorix {

ConversationScrollRules::ConversationScrollRules(ConversationScrollHost host,
                                                 TranscriptModel &transcript, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_transcript(transcript) {
    m_fadeTimer.setSingleShot(true);
    m_fadeTimer.setInterval(ConversationScrolling::highlightMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, &ConversationScrollRules::clearHighlight);
}

ConversationScrollRules::~ConversationScrollRules() {
    dispose();
}

void ConversationScrollRules::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_fadeTimer.stop();
}

std::optional<ScrollPosition> ConversationScrollRules::takeSavedPosition() {
    if (m_offsetTaken || m_disposed)
        return std::nullopt;
    m_offsetTaken = true;
    const auto saved =
        m_offsetMemory
            ? m_offsetMemory->recallPosition(ScrollOffsetMemory::conversationKey(m_host.chatId()))
            : std::nullopt;
    if (!saved || saved->offset <= ConversationScrolling::atNewestDistance)
        return std::nullopt;
    return saved;
}

void ConversationScrollRules::noteAnchor(const QString &messageId, double top) {
    m_anchorId = messageId;
    m_anchorTop = top;
}

// Until the saved place was taken, the list reports where it opened, not
// where the person went; within the newest band the chat reopens at its
// newest end.
void ConversationScrollRules::rememberOffset() {
    if (!m_offsetTaken || !m_offsetMemory)
        return;
    const QString chatId = m_host.chatId();
    if (chatId.isEmpty())
        return;
    const QString key = ScrollOffsetMemory::conversationKey(chatId);
    if (m_offset <= ConversationScrolling::atNewestDistance)
        m_offsetMemory->remember(key, 0);
    else
        m_offsetMemory->remember(
            key,
            ScrollPosition{.offset = m_offset, .anchorId = m_anchorId, .anchorTop = m_anchorTop});
}

bool ConversationScrollRules::isAtNewest() const {
    return !m_hasPosition || m_offset <= ConversationScrolling::atNewestDistance;
}

void ConversationScrollRules::reportRead() {
    TimelineStore *timeline = m_host.timeline();
    if (!timeline || !isAtNewest())
        return;
    const std::int64_t sequence = timeline->lastVisibleSequence();
    if (sequence > 0)
        fireAndForget(timeline->markReadUpTo(sequence), QStringLiteral("read report"));
}

void ConversationScrollRules::onScroll(double offset, double maxExtent) {
    if (m_disposed)
        return;
    m_hasPosition = true;
    m_offset = offset;
    if (!m_revealOnPosition.isEmpty()) {
        QTimer::singleShot(0, this, [this, id = std::exchange(m_revealOnPosition, {})] {
            if (!m_disposed)
                openOriginal(id);
        });
    }
    TimelineStore *timeline = m_host.timeline();
    if (timeline)
        timeline->setFollowsNewest(isAtNewest());
    rememberOffset();
    reportRead();
    updateJumpButton();
    double distance = maxExtent - offset;
    if (!(distance > 0))
        distance = 0;
    if (distance <= ConversationScrolling::olderHistoryDistance && !m_jumping && timeline &&
        timeline->phase() == TimelinePhase::ready)
        fireAndForget(timeline->loadOlder(), QStringLiteral("older history"));
    if (offset <= ConversationScrolling::olderHistoryDistance && !m_jumping && timeline &&
        timeline->hasNewer() && timeline->phase() == TimelinePhase::ready)
        fireAndForget(timeline->loadNewer(), QStringLiteral("newer history"));
}

void ConversationScrollRules::updateJumpButton() {
    const bool show =
        !m_jumping && m_hasPosition && m_offset > ConversationScrolling::jumpButtonThreshold;
    if (show == m_showJump)
        return;
    m_showJump = show;
    Q_EMIT changed();
}

void ConversationScrollRules::onUserScroll() {
    if (!m_jumping)
        return;
    ++m_scrollGeneration;
    m_jumping = false;
    updateJumpButton();
    Q_EMIT changed();
}

void ConversationScrollRules::goToNewest() {
    TimelineStore *timeline = m_host.timeline();
    if (timeline && timeline->hasNewer()) {
        fireAndForget(returnToNewest(timeline), QStringLiteral("newest messages"));
        return;
    }
    if (m_hasPosition && !isAtNewest())
        Q_EMIT scrollToNewestRequested(ConversationScrolling::goToNewestMs);
}

QCoro::Task<void> ConversationScrollRules::returnToNewest(QPointer<TimelineStore> timeline) {
    QPointer<ConversationScrollRules> guard(this);
    // Runs as a jump: the rows the list shows meanwhile, the old ones going
    // and the newest page coming, ask no older page, which would let the
    // newest go again.
    const int generation = ++m_scrollGeneration;
    m_jumping = true;
    updateJumpButton();
    Q_EMIT changed();
    co_await timeline->returnToNewest();
    if (!guard || m_disposed)
        co_return;
    // Every row the list showed is gone: it goes there at once, after the
    // transcript took the change, which the store tells a turn later.
    QTimer::singleShot(0, this, [this, generation, timeline] {
        if (m_disposed || generation != m_scrollGeneration)
            return;
        if (timeline && !timeline->hasNewer())
            Q_EMIT scrollToNewestRequested(0);
        m_jumping = false;
        updateJumpButton();
        Q_EMIT changed();
    });
}

void ConversationScrollRules::maybeJump(const QString &messageId) {
    TimelineStore *timeline = m_host.timeline();
    if (messageId.isEmpty() || messageId == m_jumpedTo || !timeline ||
        timeline->phase() != TimelinePhase::ready)
        return;
    m_jumpedTo = messageId;
    if (m_host.jumpHandled)
        m_host.jumpHandled();
    QTimer::singleShot(0, this, [this, id = messageId] {
        if (!m_disposed)
            openOriginal(id);
    });
}

void ConversationScrollRules::openOriginal(const QString &messageId) {
    if (m_disposed)
        return;
    TimelineStore *timeline = m_host.timeline();
    if (!timeline || !timeline->holds(messageId)) {
        m_host.openContext(messageId);
        return;
    }
    markFound(messageId);
    const int row = m_transcript.rowOf(messageId);
    if (!m_hasPosition && row >= 0) {
        // A chat opened at a message: the list has not laid out yet, so the
        // message is brought into view once it has.
        m_revealOnPosition = messageId;
        return;
    }
    if (row < 0) {
        m_fadeTimer.start();
        return;
    }
    m_runGeneration = ++m_scrollGeneration;
    m_runId = messageId;
    m_jumping = true;
    updateJumpButton();
    Q_EMIT changed();
    Q_EMIT bringIntoViewRequested(row, m_runGeneration, ConversationScrolling::bringIntoViewMs);
}

void ConversationScrollRules::broughtIntoView(int generation, bool found) {
    if (m_disposed || generation != m_scrollGeneration)
        return;
    m_jumping = false;
    updateJumpButton();
    Q_EMIT changed();
    if (found) {
        m_fadeTimer.start();
        return;
    }
    const QString id = m_runId;
    clearHighlight();
    m_host.openContext(id);
}

void ConversationScrollRules::markFound(const QString &id) {
    m_fadeTimer.stop();
    m_highlightedId = id;
    m_transcript.setHighlightedId(id);
    Q_EMIT changed();
}

void ConversationScrollRules::clearHighlight() {
    if (m_disposed)
        return;
    m_highlightedId.clear();
    m_transcript.setHighlightedId({});
    Q_EMIT changed();
}

int ConversationScrollRules::stopJump() {
    ++m_scrollGeneration;
    if (m_jumping) {
        m_jumping = false;
        updateJumpButton();
        Q_EMIT changed();
    }
    return m_scrollGeneration;
}

TranscriptAnchor::TranscriptAnchor(QObject *parent)
    : QObject(parent) {
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(holdMs);
    connect(&m_holdTimer, &QTimer::timeout, this, &TranscriptAnchor::release);
}

TranscriptAnchor::~TranscriptAnchor() {
    release();
}

void TranscriptAnchor::setList(QQuickItem *list) {
    if (m_list == list)
        return;
    release();
    m_list = list;
    m_captured = false;
    Q_EMIT inputsChanged();
}

void TranscriptAnchor::setModel(TranscriptModel *model) {
    if (m_model == model)
        return;
    release();
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    m_captured = false;
    if (model) {
        // Positions change only when the list lays out, after the model's
        // signals: the first one of a rebuild still finds the rows where the
        // reader sees them.
        const auto note = [this] { capture(); };
        m_connections << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, note)
                      << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, note)
                      << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, note)
                      << connect(model, &QAbstractItemModel::dataChanged, this, note)
                      << connect(model, &TranscriptModel::stateChanged, this,
                                 &TranscriptAnchor::restore);
    }
    Q_EMIT inputsChanged();
}

QQuickItem *TranscriptAnchor::itemAt(int row) const {
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                              Q_ARG(int, row));
    return item;
}

bool TranscriptAnchor::follows() const {
    // The newest row loaded is not the newest end while newer messages are
    // still to come back below it.
    if (m_timeline && m_timeline->hasNewer())
        return false;
    if (!m_enabled)
        return true;
    // The view learns that it left its newest end from the list's extent,
    // which lags a frame behind rows coming in there: the newest row itself
    // tells whether it still stands at the bottom of the screen.
    QQuickItem *newest = itemAt(0);
    const double bottom = m_list->property("contentY").toDouble() + m_list->height() -
                          m_list->property("bottomMargin").toDouble();
    return newest &&
           newest->y() + newest->height() <= bottom + ConversationScrolling::atNewestDistance;
}

void TranscriptAnchor::capture() {
    if (m_captured || !m_list || !m_model || m_model->rowCount() == 0)
        return;
    if (follows())
        return;
    // Changes that come while a row is held keep it where it was first
    // held: taken again from where it was drawn, each change would add the
    // fraction of a pixel the list rounds the position by.
    if (!m_holding.isEmpty() && m_model->rowOf(m_id) >= 0) {
        m_captured = true;
        QMetaObject::invokeMethod(
            this, [this] { m_captured = false; }, Qt::QueuedConnection);
        return;
    }
    const double top = m_list->property("contentY").toDouble();
    const double from = top + m_list->property("topMargin").toDouble();
    const double to = top + m_list->height() - m_list->property("bottomMargin").toDouble();
    // The row under the reader is the topmost message row whose top shows
    // (a day label has no id to be found by again): a row reaching up under
    // the header changes its height as its neighbours change (a run of one
    // sender joining it), and held by its top it would move the rows being
    // read. A row taller than the screen is held as it is.
    QQuickItem *chosen = nullptr;
    QString chosenId;
    for (double y = from; y < to;) {
        int row = -1;
        QMetaObject::invokeMethod(m_list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 1),
                                  Q_ARG(qreal, y));
        QQuickItem *item = row < 0 ? nullptr : itemAt(row);
        if (!item) {
            y += 8;
            continue;
        }
        const QString id =
            m_model->data(m_model->index(row), TranscriptModel::MessageIdRole).toString();
        if (!id.isEmpty() && (!chosen || item->y() >= from - 0.5)) {
            chosen = item;
            chosenId = id;
            if (item->y() >= from - 0.5)
                break;
        }
        y = std::max(y + 1, item->y() + item->height());
    }
    if (chosen) {
        release();
        m_id = chosenId;
        m_offset = chosen->y() - top;
        m_captured = true;
        // A change that no rebuild closes (a row's arrival coming to rest)
        // is not held over to move the list at a later one.
        QMetaObject::invokeMethod(
            this, [this] { m_captured = false; }, Qt::QueuedConnection);
    }
}

void TranscriptAnchor::restore() {
    if (!m_captured)
        return;
    m_captured = false;
    if (!m_list || !m_model)
        return;
    // The list's own moves while it takes the change are not the reader's.
    release();
    QMetaObject::invokeMethod(m_list, "forceLayout");
    place();
    // Rows made for the change settle their heights in the polish pass of
    // a later frame, where the list lays them out again; the row is put
    // back after that layout, before the frame is drawn.
    m_holding << connect(m_list, SIGNAL(contentYChanged()), this, SLOT(moved()));
    if (QQuickWindow *window = m_list->window())
        m_holding << connect(window, &QQuickWindow::afterAnimating, this, &TranscriptAnchor::settle,
                             Qt::DirectConnection);
    m_holdTimer.start();
}

void TranscriptAnchor::settle() {
    // The person moves the list, or it follows the newest message again.
    if (!m_list || m_list->property("moving").toBool() || follows()) {
        release();
        return;
    }
    place();
}

void TranscriptAnchor::moved() {
    // The person (or a jump) moved the list: the row is theirs to move.
    if (m_list && std::abs(m_list->property("contentY").toDouble() - m_placedY) >= 0.5)
        release();
}

void TranscriptAnchor::release() {
    for (const QMetaObject::Connection &connection : std::as_const(m_holding))
        disconnect(connection);
    m_holding.clear();
    m_holdTimer.stop();
}

void TranscriptAnchor::place() {
    if (!m_list || !m_model)
        return;
    const int row = m_model->rowOf(m_id);
    if (row < 0)
        return;
    QQuickItem *item = itemAt(row);
    if (!item) {
        // Pushed out of the laid-out rows: brought back, then placed exactly.
        QMetaObject::invokeMethod(m_list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        QMetaObject::invokeMethod(m_list, "forceLayout");
        item = itemAt(row);
        if (!item)
            return;
    }
    // On the whole pixel the list itself settles a position to: it rounds
    // a fraction in the direction it last moved, a pixel off at worst.
    const double target = std::round(item->y() - m_offset);
    // Writing the position stops a running flick: only a real move does.
    if (std::abs(target - m_list->property("contentY").toDouble()) >= 0.5) {
        m_placedY = target;
        m_list->setProperty("contentY", target);
    }
    m_placedY = m_list->property("contentY").toDouble();
}

} // namespace velmorix
