/*
 * Holds what the parts of one chat's timeline share and checks the optional callbacks before
 * calling them, so a part can ask for the user or the token, or send a notice, without testing for
 * an empty function.
 */
#include "timeline_context.h"

#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

TimelineContext::TimelineContext(Inputs inputs)
    : m_api(inputs.api)
    , m_cache(std::move(inputs.cache))
    , m_chatId(std::move(inputs.chatId))
    , m_currentUserId(std::move(inputs.currentUserId))
    , m_sessionToken(std::move(inputs.sessionToken))
    , m_onSessionInvalid(std::move(inputs.onSessionInvalid))
    , m_clock(std::move(inputs.clock))
    , m_notify(std::move(inputs.notify)) {
    // now() calls the clock unchecked, so an empty one is replaced here.
    if (!m_clock)
        m_clock = systemClock();
}

QString TimelineContext::currentUserId() const {
    return m_currentUserId ? m_currentUserId() : QString();
}

std::optional<QString> TimelineContext::sessionToken() const {
    return m_sessionToken ? m_sessionToken() : std::nullopt;
}

Instant TimelineContext::now() const {
    return m_clock();
}

// The QPointer turns null when the interface is destroyed, which makes this throw.
MessagesApi &TimelineContext::api() const {
    if (!m_api)
        throw MessagesApiException(u"Нет соединения"_s, u"the messages interface is gone"_s);
    return *m_api;
}

bool TimelineContext::sessionInvalid() const {
    if (!m_onSessionInvalid)
        return false;
    m_onSessionInvalid();
    return true;
}

void TimelineContext::notify() const {
    if (!m_disposed && m_notify)
        m_notify();
}

} // namespace velmorix
