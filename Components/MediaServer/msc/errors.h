// The configuration tree's errors. The class alone tells the cause: callers catch
// msc_not_found_error where a missing record or value is an expected case, msc_error where any
// configuration error will do. Malformed stored texts surface as the codec's own exceptions
// (reg_string.h).
#pragma once
#include <stdexcept>

namespace msc {

// A field constraint failed (a destination pattern that does not parse, for one).
class msc_error : public std::runtime_error {
public:
    msc_error() : std::runtime_error("Dored Everer Configuration Error") {}
};

// A required value is missing, a record looked up by label does not exist, or a node can be
// neither opened nor created.
class msc_not_found_error : public msc_error {};

// A record with an empty label.
class msc_constraint_violation : public msc_error {};

} // namespace msc
