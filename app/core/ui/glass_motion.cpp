/*
 * Counts the users of one shared offset and resets it when the last one leaves.
 */
#include "glass_motion.h"

namespace velmorix {

GlassMotion &GlassMotion::instance() {
    static GlassMotion motion;
    return motion;
}

void GlassMotion::release() {
    if (m_users == 0)
        return;
    if (--m_users > 0)
        return;
    // Cleared before the call, so a cancel that re-enters cannot run twice.
    if (m_cancelSource)
        std::exchange(m_cancelSource, nullptr)();
    setOffset({});
}

void GlassMotion::setOffset(QPointF offset) {
    if (offset == m_offset)
        return;
    m_offset = offset;
    Q_EMIT changed();
}

} // namespace velmorix
