// The error the security functions raise: a result code and a text that says what was wrong.
// The text never holds a secret.
#pragma once
#include "Platform/Base/Win32Errors.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Security {

using namespace Platform::Win32Errors;

// Joins the parts of a message (in one place, so that no rvalue string is prepended to).
inline std::string JoinText(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (auto p : parts)
        out.append(p);
    return out;
}

class SecurityError : public std::runtime_error {
public:
    SecurityError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
    HRESULT Error() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

} // namespace Platform::Security
