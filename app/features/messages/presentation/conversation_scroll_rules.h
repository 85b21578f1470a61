#pragma once

#include "features/messages/data/timeline_store.h"
#include "scroll_offset_memory.h"
#include "transcript_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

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
    // The row at the list's fixed point of the screen, by its message, and
    // its top from the screen's top, noted before the offset is reported;
    // an empty id: no message row stands there.
    void noteAnchor(const QString &messageId, double top);
    // Where the chat was left, answered once (see the view); none at the
    // newest end.
    std::optional<ScrollPosition> takeSavedPosition();
    void dispose();

Q_SIGNALS:
    void changed();
    // Asks the list to animate to the newest end; over no time, to go there
    // at once.
    void scrollToNewestRequested(int durationMs);
    // Asks the list to show `row`, centred over `durationMs`, for run `generation`.
    void bringIntoViewRequested(int row, int generation, int durationMs);

private:
    // Far back from the newest messages let go, the newest page replaces
    // what is loaded; the list then goes to it.
    QCoro::Task<void> returnToNewest(QPointer<TimelineStore> timeline);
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
    QString m_anchorId;
    double m_anchorTop = 0;
};

// Keeps the rows under the reader in place while the transcript changes
// away from its newest end: a page of newer messages landing below them, a
// row below them changing its height, the window letting the far side go.
// The list keeps its rows in place on its own only while the change lies
// wholly outside the screen; a page that lands below the newest row on
// screen pushes the rows up. So before the model's first change of a
// rebuild the anchor notes the topmost message row whose top shows and its
// distance from the top of the list; once the rebuild is done, the list is
// laid out and moved by what the row moved. Rows made for the change settle
// their heights in the polish pass of a later frame: for half a second, or
// until the list is moved, each frame's layout is followed by putting the
// row back before the frame is drawn. A list at its newest end (`enabled`
// false, or its newest row at the bottom of the screen) is left to follow
// the newest message, unless newer messages are still to come back below it.
class TranscriptAnchor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::TranscriptModel *model READ model WRITE setModel NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::TimelineStore *timeline MEMBER m_timeline NOTIFY inputsChanged)
    Q_PROPERTY(bool enabled MEMBER m_enabled NOTIFY inputsChanged)
public:
    explicit TranscriptAnchor(QObject *parent = nullptr);
    ~TranscriptAnchor() override;

    [[nodiscard]] QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);
    [[nodiscard]] TranscriptModel *model() const { return m_model; }
    void setModel(TranscriptModel *model);

Q_SIGNALS:
    void inputsChanged();

private Q_SLOTS:
    // A frame's layout is done while the row is held.
    void settle();
    // The list moved while the row is held.
    void moved();

private:
    static constexpr int holdMs = 500;

    // Whether the list follows the newest message: then nothing is held.
    [[nodiscard]] bool follows() const;
    void capture();
    void restore();
    // Moves the list so that the anchored row stands where it stood.
    void place();
    void release();
    [[nodiscard]] QQuickItem *itemAt(int row) const;

    QPointer<QQuickItem> m_list;
    QPointer<TranscriptModel> m_model;
    QPointer<TimelineStore> m_timeline;
    QList<QMetaObject::Connection> m_connections;
    bool m_enabled = false;
    bool m_captured = false;
    // Rows made for the change settle their heights over the next frames:
    // the row is held where it stood until they have, or the person moves
    // the list.
    QList<QMetaObject::Connection> m_holding;
    QTimer m_holdTimer;
    QString m_id;
    double m_offset = 0;
    // Where the anchor last put the list.
    double m_placedY = 0;
};

} // namespace velmorix
