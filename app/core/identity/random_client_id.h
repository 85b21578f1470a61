#pragma once

#include <QString>

namespace velmorix {

// A command id the client makes: a UUID version 4 in canonical lower-case
// text, from 16 bytes of the system's secure random source.
[[nodiscard]] QString randomClientId();

} // namespace velmorix
