#pragma once

#include <QString>

namespace velmorix {

// A UUID version 4 in canonical lower-case text from the secure random source:
// the command id of one user action, the client id of one pending upload.
[[nodiscard]] QString randomClientId();

} // namespace velmorix
