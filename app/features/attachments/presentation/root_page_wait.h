#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>

#include <optional>

namespace velmorix {

class RootPageRoute;

// Waits until `route` closes and answers what it closed with; none when the
// route goes away without closing (its engine was torn down) or is null.
QCoro::Task<std::optional<QVariant>> closingOf(QPointer<RootPageRoute> route);

} // namespace velmorix
