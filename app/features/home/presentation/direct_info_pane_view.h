#pragma once

#include "features/home/presentation/direct_info_pane_state.h"

#include <QQmlEngine>
#include <QVariant>

namespace velmorix {

// The direct information pane's state as QML reads it: the counterpart as
// the row value every person view shows.
class DirectInfoPaneView : public DirectInfoPaneState {
    Q_OBJECT
    QML_NAMED_ELEMENT(DirectInfoPaneState)
    Q_PROPERTY(QVariant counterpartRow READ counterpartRow NOTIFY changed)
public:
    explicit DirectInfoPaneView(QObject *parent = nullptr);

    // A UserRowView, or undefined when nobody is known.
    [[nodiscard]] QVariant counterpartRow() const;
};

} // namespace velmorix
