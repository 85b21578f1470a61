#include "conversation_scroll_rules.h"

#include "core/async.h"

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

double ConversationScrollRules::takeSavedOffset() {
    if (m_offsetTaken || m_disposed)
        return 0;
    m_offsetTaken = true;
    const auto saved =
        m_offsetMemory
            ? m_offsetMemory->recall(ScrollOffsetMemory::conversationKey(m_host.chatId()))
            : std::nullopt;
    return saved && *saved > ConversationScrolling::atNewestDistance ? *saved : 0;
}

// Until the saved offset was taken, the list reports where it opened, not
// where the person went; within the newest band the chat reopens at its
// newest end.
void ConversationScrollRules::rememberOffset() {
    if (!m_offsetTaken || !m_offsetMemory)
        return;
    const QString chatId = m_host.chatId();
    if (chatId.isEmpty())
        return;
    m_offsetMemory->remember(ScrollOffsetMemory::conversationKey(chatId),
                             m_offset <= ConversationScrolling::atNewestDistance ? 0 : m_offset);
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
    if (m_hasPosition && !isAtNewest())
        Q_EMIT scrollToNewestRequested(ConversationScrolling::goToNewestMs);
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

} // namespace velmorix
