#pragma once

#include "features/auth/data/auth_repository.h"

#include <QQmlEngine>

namespace velmorix {

// Lets screens type their `auth` property.
struct AuthRepositoryForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::AuthRepository)
    QML_NAMED_ELEMENT(AuthRepository)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
