/*
 * Gives QML names to three classes of the people feature from the outside, so their own headers
 * need no registration macros. QML can create the model itself, while the two stores are
 * uncreatable there and must be handed over from C++.
 */
#pragma once

#include "features/users/data/profile_store.h"
#include "features/users/data/user_directory_model.h"
#include "features/users/data/user_directory_store.h"

#include <QQmlEngine>

namespace velmorix {

// The people directory as screens list it: `UserDirectoryModel { store:
// AppState.directory }`.
struct UserDirectoryModelForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::UserDirectoryModel)
    QML_NAMED_ELEMENT(UserDirectoryModel)
};

struct UserDirectoryStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::UserDirectoryStore)
    QML_NAMED_ELEMENT(UserDirectoryStore)
    QML_UNCREATABLE("owned by the composition root")
};

struct ProfileStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ProfileStore)
    QML_NAMED_ELEMENT(ProfileStore)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
