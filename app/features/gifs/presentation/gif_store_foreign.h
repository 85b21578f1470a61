#pragma once

#include "features/gifs/data/gif_store.h"

#include <QQmlEngine>

namespace velmorix {

// Lets the picker's pages type the store they are given.
struct GifStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::GifStore)
    QML_NAMED_ELEMENT(GifStore)
    QML_UNCREATABLE("owned by the composition root")
};

} // namespace velmorix
