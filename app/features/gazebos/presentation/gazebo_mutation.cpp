/*
 * Keeps the last intent key beside its command id, and replaces an empty generator up front
 * because calling one would throw.
 */
#include "gazebo_mutation.h"

#include <QUuid>

namespace velmorix {

GazeboMutation::GazeboMutation(IdGenerator generate)
    : m_generate(std::move(generate)) {
    if (!m_generate)
        m_generate = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString GazeboMutation::prepare(const QString &intentKey) {
    if (m_intentKey != intentKey || !m_commandId) {
        m_intentKey = intentKey;
        m_commandId = m_generate();
    }
    return *m_commandId;
}

} // namespace velmorix
