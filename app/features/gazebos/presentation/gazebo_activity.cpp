/*
 * Turns the activity hints of one gazebo into a list of maps for QML. A new store, a new id and
 * the store's own changed signal all end in refresh, which rebuilds the list and announces it only
 * when it differs.
 */
#include "gazebo_activity.h"

#include "gazebo_presentation_rules.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void GazeboActivity::setStore(GazeboStore *store) {
    if (!m_store.rebind(store, [this](GazeboStore *next) {
            return connect(next, &GazeboStore::changed, this, &GazeboActivity::refresh);
        }))
        return;
    Q_EMIT storeChanged();
    refresh();
}

void GazeboActivity::setGazeboId(const QString &id) {
    if (m_gazeboId == id)
        return;
    m_gazeboId = id;
    Q_EMIT gazeboIdChanged();
    refresh();
}

QVariantList GazeboActivity::participantsOf(const GazeboStore &store, const QString &gazeboId) {
    QVariantList out;
    for (const GazeboActivityHint &hint : store.activityFor(gazeboId)) {
        // A missing display name becomes an empty string, so the map has the same three keys for
        // each person.
        const QString name = hint.displayName.value_or(QString());
        out.append(QVariantMap{{u"userId"_s, hint.userId},
                               {u"name"_s, name},
                               {u"initials"_s, presenceInitials(name)}});
    }
    return out;
}

void GazeboActivity::refresh() {
    // Without a store or an id the list is empty, which also clears the people of the gazebo shown
    // before.
    QVariantList next =
        m_store && !m_gazeboId.isEmpty() ? participantsOf(*m_store, m_gazeboId) : QVariantList();
    if (next == m_participants)
        return;
    m_participants = std::move(next);
    Q_EMIT changed();
}

} // namespace velmorix
