#pragma once

#include "features/messages/data/timeline_store.h"
#include "features/typing/typing_store.h"

#include <QQmlEngine>

namespace velmorix {

// Lets the conversation view type the stores its host hands in.
struct TimelineStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::TimelineStore)
    QML_NAMED_ELEMENT(TimelineStore)
    QML_UNCREATABLE("owned by the home shell, one per open chat")
};

struct TypingStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::TypingStore)
    QML_NAMED_ELEMENT(TypingStore)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
