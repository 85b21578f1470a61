/*
 * Hands the pane's counterpart to QML as a single value, built anew on each read and invalid
 * without one.
 */
#include "direct_info_pane_view.h"

#include "features/users/presentation/user_row_view.h"

namespace velmorix {

DirectInfoPaneView::DirectInfoPaneView(QObject *parent)
    : DirectInfoPaneState(parent) {
}

QVariant DirectInfoPaneView::counterpartRow() const {
    const auto user = counterpart();
    return user ? QVariant::fromValue(UserRowView(*user)) : QVariant();
}

} // namespace velmorix
