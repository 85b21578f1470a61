#pragma once

#include "features/messages/domain/message.h"

#include <QString>

#include <optional>

namespace velmorix {

// The one-line Russian notice a system message shows in the timeline; none
// for other messages and for events the timeline does not describe.
[[nodiscard]] std::optional<QString> systemNoticeFor(const Message &message);

} // namespace velmorix
