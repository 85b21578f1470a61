#include "timeline_store.h"

namespace velmorix {

void TimelineStore::listenToDurableOutbox() {
}

QCoro::Task<void> TimelineStore::restoreOutbox() {
    co_return;
}

QCoro::Task<void> TimelineStore::flush() {
    co_return;
}

} // namespace velmorix
