#pragma once

#include <stdexcept>
#include <string>

namespace velmorix {

// A JSON member of a fixed type holding a value of another type. Deliberately
// not a FormatException: readers that skip malformed rows skip only format
// errors, while a type error means the data and the code disagree.
class JsonTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace velmorix
