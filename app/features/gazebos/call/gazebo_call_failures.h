#pragma once

#include <QString>

#include <exception>

namespace velmorix {

// How a failed step of the call reads: in diagnostic lines ("timeout",
// "network", "unexpected"; the failure's type) and to the person joining.
[[nodiscard]] QString callFailureKind(const std::exception_ptr &failure);
[[nodiscard]] QString callFailureType(const std::exception_ptr &failure);
[[nodiscard]] QString joinFailureMessage(const std::exception_ptr &failure);
// A state or argument fault of our own code: never retried.
[[nodiscard]] bool isProgrammingError(const std::exception_ptr &failure);

} // namespace velmorix
