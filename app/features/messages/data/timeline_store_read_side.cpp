#include "timeline_store.h"

namespace velmorix {

// Read marks, delivery reports and receipts are the read side's; these are
// the points where it joins the store.

void TimelineStore::reportDelivered() {
}

void TimelineStore::adoptPeerReceipt(const std::optional<PeerReceipt> &receipt) {
    Q_UNUSED(receipt)
}

} // namespace velmorix
