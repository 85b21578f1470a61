#pragma once

#include <stdexcept>
#include <string>

namespace velmorix {

// Input that does not have the expected shape: malformed JSON, a body that is
// too large, a wrong type where an object was required.
class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A programming or environment fault that callers are not expected to handle.
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace velmorix
