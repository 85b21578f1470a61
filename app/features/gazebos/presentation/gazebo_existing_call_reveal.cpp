/*
 * Keeps one scope object per QML engine in a dynamic property of the engine, and reveals a call by
 * signalling that scope or, without one, by popping pages. A scope registers when its component
 * completes and must leave the property when destroyed, as the property holds a plain pointer.
 */
#include "gazebo_existing_call_reveal.h"

#include "core/ui/root_pages.h"

namespace velmorix {

namespace {
constexpr const char *scopeProperty = "velmorixGazeboRevealScope";
} // namespace

GazeboExistingCallRevealScope::GazeboExistingCallRevealScope(QObject *parent)
    : QObject(parent) {
}

GazeboExistingCallRevealScope::~GazeboExistingCallRevealScope() {
    // A scope completed later may have taken the slot; only the current holder clears it.
    if (QQmlEngine *engine = qmlEngine(this);
        engine && engine->property(scopeProperty).value<QObject *>() == this)
        engine->setProperty(scopeProperty, QVariant());
}

void GazeboExistingCallRevealScope::componentComplete() {
    if (QQmlEngine *engine = qmlEngine(this))
        engine->setProperty(scopeProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

GazeboExistingCallRevealScope *GazeboExistingCallRevealScope::maybeOf(const QObject *context) {
    QQmlEngine *engine = context ? qmlEngine(context) : nullptr;
    if (!engine)
        return nullptr;
    return qobject_cast<GazeboExistingCallRevealScope *>(
        engine->property(scopeProperty).value<QObject *>());
}

void GazeboCallReveal::revealExistingGazeboCall(QObject *context) {
    if (auto *scope = GazeboExistingCallRevealScope::maybeOf(context)) {
        Q_EMIT scope->revealRequested();
        return;
    }
    // A pop that returns false ends the loop, so it cannot spin on a page that stays.
    if (RootPages *pages = RootPages::of(context))
        while (pages->count() > 0 && pages->pop()) {
        }
}

} // namespace velmorix
