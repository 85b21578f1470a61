/*
 * Keeps one chat's pinned messages in a hash keyed by message id, written by a paged load, by pin
 * events and by the user's own pins and unpins. load() collects all pages apart and swaps the list
 * in at the end, while setPinned() changes the list first and asks the server afterwards.
 * m_generation ties both coroutines to the list they started from, so after restart() their
 * answers change nothing. m_touched collects the ids changed during a load, and the load lets the
 * current state of those ids win over its pages. The object may be gone after an await, so guard
 * is tested before members are used again.
 */
#include "timeline_pins.h"

#include "core/async.h"
#include "core/bounded_wait.h"
#include "core/identity/random_client_id.h"
#include "core/net/paging_walk.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString sessionExpired = u"Сессия истекла"_s;

// Matches on the error code, not on the text. An exception without a code gives an empty string,
// matches none of the cases and falls through to the message it carries.
QString pinFailureText(const MessagesApiException &e) {
    const QString code = e.code().value_or(QString());
    if (code == u"message_pin_limit_exceeded")
        return u"Больше пятидесяти закреплённых в один чат нельзя"_s;
    if (code == u"message_deleted")
        return u"Это сообщение удалено"_s;
    if (code == u"message_not_pinnable")
        return u"Это сообщение нельзя закрепить"_s;
    return e.message();
}

} // namespace

TimelinePins::TimelinePins(TimelineContext &context)
    : m_context(context) {
}

void TimelinePins::pinned(const PinnedMessage &pin) {
    if (m_touched)
        m_touched->insert(pin.messageId);
    m_pins.insert(pin.messageId, pin);
    m_context.notify();
}

void TimelinePins::unpinned(const QString &messageId) {
    // Recorded even when the id is not in the list: a page the running load has already read may
    // hold this pin, and the merge must then drop it.
    if (m_touched)
        m_touched->insert(messageId);
    if (m_pins.remove(messageId))
        m_context.notify();
}

void TimelinePins::restart() {
    m_pins.clear();
    // The old load compares this number with its own copy and stops. It also leaves m_loading
    // alone then, so the flag is cleared here by hand; otherwise the load() below would return at
    // once.
    ++m_generation;
    m_touched.reset();
    m_loading = false;
    fireAndForget(load(), u"[timeline] pins"_s);
}

std::vector<PinnedMessage> TimelinePins::sorted() const {
    // The hash has no order of its own, so each call copies the pins and sorts the copy.
    std::vector<PinnedMessage> list(m_pins.begin(), m_pins.end());
    std::sort(list.begin(), list.end(), [](const PinnedMessage &a, const PinnedMessage &b) {
        return PinnedMessage::compare(a, b) < 0;
    });
    return list;
}

QCoro::Task<void> TimelinePins::load() {
    const auto token = m_context.sessionToken();
    if (!token || m_loading || m_context.disposed())
        co_return;
    m_loading = true;
    // The coroutine holds the set together with the member. A restart can drop m_touched, or a
    // newer load install another set, and this load still compares and reads its own.
    const auto touched = std::make_shared<QSet<QString>>();
    m_touched = touched;
    const std::uint64_t generation = m_generation;
    QPointer<TimelinePins> guard(this);
    // guard comes first because the other two tests read members of this object.
    const auto current = [&] {
        return guard && !m_context.disposed() && m_generation == generation;
    };
    std::exception_ptr other;
    try {
        QHash<QString, PinnedMessage> collected;
        std::optional<QString> cursor;
        bool complete = false;
        // A server whose pin pages never end leaves the pins as they were.
        PagingWalk walk;
        walk.restart();
        while (true) {
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!current())
                    break;
            }
            auto request = m_context.api().pinnedMessages(m_context.chatId(), cursor, *token);
            PinnedMessagePage page = co_await std::move(request);
            if (!current())
                break;
            bool added = false;
            for (PinnedMessage &pin : page.items) {
                // note() stands on the left of the or so that it runs for each pin, even when
                // added is already true. It also has to come before the pin is moved away.
                added = walk.note(pin.messageId) || added;
                collected.insert(pin.messageId, std::move(pin));
            }
            if (!page.nextCursor) {
                // Set on the last page alone. Each other way out of the loop leaves it false, and
                // the half-read list is then dropped.
                complete = true;
                break;
            }
            if (!walk.take(page.nextCursor, added))
                break;
            cursor = page.nextCursor;
        }
        if (complete) {
            // The pages may be older than the changes made during the load. Say they hold A and B,
            // while B was unpinned and C pinned meanwhile: touched is {B, C}, C is copied from
            // m_pins, B is removed, and the result is A and C.
            for (const QString &id : *touched) {
                if (const auto it = m_pins.constFind(id); it != m_pins.constEnd())
                    collected.insert(id, *it);
                else
                    collected.remove(id);
            }
            m_pins = std::move(collected);
            m_context.notify();
        }
    } catch (const MessagesApiException &) {
        // The pins stay as they were; the next load reads them again.
    } catch (...) {
        other = std::current_exception();
    }
    if (guard && !m_context.disposed()) {
        // After a restart the flag and the set belong to the newer load, which this one must not
        // switch off.
        if (m_generation == generation)
            m_loading = false;
        if (m_touched == touched)
            m_touched.reset();
    }
    // Thrown on only after the flags are back, or one failure would block each later load().
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<std::optional<QString>> TimelinePins::setPinned(QString messageId, bool wanted,
                                                            std::optional<Message> message) {
    const auto token = m_context.sessionToken();
    if (!token)
        co_return sessionExpired;
    const auto found = m_pins.constFind(messageId);
    // A copy, because the iterator does not survive the change to the hash below, and the old
    // entry is needed for a rollback.
    const std::optional<PinnedMessage> previous =
        found != m_pins.constEnd() ? std::optional(*found) : std::nullopt;
    if (wanted == previous.has_value() || m_context.disposed())
        co_return std::nullopt;
    const std::uint64_t generation = m_generation;
    if (wanted) {
        PinnedMessage pin;
        pin.messageId = messageId;
        pin.sequence = message && message->sequence ? *message->sequence : 0;
        pin.preview = message ? message->content.display() : QString();
        m_pins.insert(messageId, pin);
    } else {
        m_pins.remove(messageId);
    }
    // A load under way must not undo this toggle with a page read before it.
    if (m_touched)
        m_touched->insert(messageId);
    m_context.notify();

    QPointer<TimelinePins> guard(this);
    const QString commandId = randomClientId();
    bool sessionInvalid = false;
    QString failureText;
    try {
        std::optional<PinnedMessage> answer;
        if (wanted) {
            auto request = m_context.api().pin(m_context.chatId(), commandId, messageId, *token);
            answer = co_await std::move(request);
        } else {
            auto request = m_context.api().unpin(m_context.chatId(), commandId, messageId, *token);
            co_await std::move(request);
        }
        if (!guard || m_context.disposed() || m_generation != generation)
            co_return std::nullopt;
        if (answer)
            m_pins.insert(messageId, *answer);
        m_context.notify();
        co_return std::nullopt;
    } catch (const MessagesSessionInvalidException &) {
        sessionInvalid = true;
    } catch (const MessagesApiException &e) {
        failureText = pinFailureText(e);
    }
    if (sessionInvalid) {
        // The rollback needs the same list, but the session has ended for a restarted list too, so
        // sessionInvalid() is called under the weaker test.
        if (guard && !m_context.disposed() && m_generation == generation)
            restore(messageId, previous);
        if (guard)
            m_context.sessionInvalid();
        co_return sessionExpired;
    }
    if (!guard || m_context.disposed() || m_generation != generation)
        co_return std::nullopt;
    restore(messageId, previous);
    co_return failureText;
}

void TimelinePins::restore(const QString &messageId, const std::optional<PinnedMessage> &previous) {
    if (previous)
        m_pins.insert(messageId, *previous);
    else
        m_pins.remove(messageId);
    m_context.notify();
}

} // namespace velmorix
