#pragma once

#include <stdexcept>

namespace velmorix {

// The partition named in a call is no longer the latest of its subject and
// workspace; nothing was changed.
class OutboxFencedException : public std::runtime_error {
public:
    OutboxFencedException()
        : std::runtime_error("outbox partition is fenced") {}
};

// A change that required the caller's lease found no row holding it; nothing
// was changed.
class OutboxLeaseLostException : public std::runtime_error {
public:
    OutboxLeaseLostException()
        : std::runtime_error("outbox lease was lost") {}
};

} // namespace velmorix
