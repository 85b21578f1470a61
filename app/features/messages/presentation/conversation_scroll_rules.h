#pragma once

#include "features/messages/data/timeline_store.h"
#include "scroll_offset_memory.h"
#include "transcript_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

namespace velmorix {

// Distances and times of the transcript's scrolling, in logical pixels and
// milliseconds.
struct ConversationScrolling {
    static constexpr double atNewestDistance = 24;
    static constexpr double olderHistoryDistance = 400;
    static constexpr double jumpButtonThreshold = 240;
    static constexpr int goToNewestMs = 260;
    static constexpr int bringIntoViewMs = 240;
    static constexpr int highlightMs = 2200;
};

// What the scroll rules need of their conversation view.
struct ConversationScrollHost {
    std::function<TimelineStore *()> timeline;
    std::function<QString()> chatId;
    // A message the transcript cannot show opens in its context screen.
    std::function<void(const QString &)> openContext;
    // The host's jump request was taken.
    std::function<void()> jumpHandled;
};

// The scroll rules of one conversation transcript: where the list is
// (following the newest end or not), read reporting while at the newest end,
// older history near the oldest end, the jump button, and jumps that bring a
// message into view and highlight it; the transcript's offset is remembered
// per chat for its next opening. A run of a jump is numbered by a scroll
// generation, so an answer from the list for an older run is ignored.
class ConversationScrollRules final : public QObject {
    Q_OBJECT
public:
    ConversationScrollRules(ConversationScrollHost host, TranscriptModel &transcript,
                            QObject *parent = nullptr);
    ~ConversationScrollRules() override;

    [[nodiscard]] bool showJump() const { return m_showJump; }
    [[nodiscard]] bool jumping() const { return m_jumping; }
    [[nodiscard]] const QString &highlightedId() const { return m_highlightedId; }
    [[nodiscard]] int scrollGeneration() const { return m_scrollGeneration; }
    [[nodiscard]] bool isAtNewest() const;

    // Where offsets are remembered; none keeps nothing.
    void setOffsetMemory(ScrollOffsetMemory *memory) { m_offsetMemory = memory; }

    // The list reports its offset from the newest end and its scroll extent.
    void onScroll(double offset, double maxExtent);
    // The user scrolled by hand: a running jump ends where it is.
    void onUserScroll();
    void goToNewest();
    void openOriginal(const QString &messageId);
    // The list finished bringing a row into view for the run `generation`.
    void broughtIntoView(int generation, bool found);
    // A running jump stops; answers the new scroll generation.
    int stopJump();
    // Jumps once to `messageId` (empty: none asked) when the timeline is ready.
    void maybeJump(const QString &messageId);
    // While the list shows the newest end, the newest visible message is read.
    void reportRead();
    // The saved distance from the newest end, answered once (see the view).
    double takeSavedOffset();
    void dispose();

Q_SIGNALS:
    void changed();
    // Asks the list to animate to the newest end.
    void scrollToNewestRequested(int durationMs);
    // Asks the list to show `row`, centred over `durationMs`, for run `generation`.
    void bringIntoViewRequested(int row, int generation, int durationMs);

private:
    void updateJumpButton();
    void markFound(const QString &id);
    void clearHighlight();
    void rememberOffset();

    ConversationScrollHost m_host;
    TranscriptModel &m_transcript;
    bool m_disposed = false;

    bool m_hasPosition = false;
    QString m_revealOnPosition;
    double m_offset = 0;
    bool m_showJump = false;
    bool m_jumping = false;
    int m_scrollGeneration = 0;
    int m_runGeneration = -1;
    QString m_runId;
    QString m_highlightedId;
    QString m_jumpedTo;
    QTimer m_fadeTimer;
    QPointer<ScrollOffsetMemory> m_offsetMemory;
    bool m_offsetTaken = false;
};

} // namespace velmorix
