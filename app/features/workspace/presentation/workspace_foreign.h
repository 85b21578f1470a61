#pragma once

#include "features/workspace/data/invite_inbox.h"

#include <QQmlEngine>

namespace velmorix {

struct InviteInboxForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::InviteInbox)
    QML_NAMED_ELEMENT(InviteInbox)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
