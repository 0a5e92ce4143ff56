// The error that ends a ModuleCensus run: its text is the message the program prints.
#pragma once
#include <stdexcept>
#include <string>

namespace KELvo::Census {

class CensusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file error: "<text>: <the C library's text for errno>".
[[noreturn]] void ThrowSystemError(const std::string& text);

} // namespace KELvo::Census
