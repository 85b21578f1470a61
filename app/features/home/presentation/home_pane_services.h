#pragma once

#include "features/home/presentation/info_pane_services.h"
#include "features/home/presentation/open_chat_services.h"

namespace velmorix {

class HomeScreenState;
struct BotsPaneServices;

// The service bundles of the panes the home screen opens, read from it at
// the time of the call.
[[nodiscard]] OpenChatServices openChatServicesOf(HomeScreenState &home);
[[nodiscard]] InfoPaneServices infoPaneServicesOf(HomeScreenState &home);
[[nodiscard]] BotsPaneServices botsPaneServicesOf(HomeScreenState &home);

} // namespace velmorix
