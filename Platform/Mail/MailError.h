// The one error of the mail layer: an HRESULT the mail objects hand on, and a description
// that carries the mail server's own reply where there is one. Never a secret in it.
#pragma once
#include "Platform/Base/Hresult.h"

#include <stdexcept>
#include <string>

namespace Platform::Mail {

// The mail system's own failures, as its callers know them.
constexpr HRESULT MAIL_E_LOGON_FAILED = KELVO_HR(0x80040111);
constexpr HRESULT MAIL_E_NETWORK_ERROR = KELVO_HR(0x80040115);
constexpr HRESULT MAIL_E_NOT_FOUND = KELVO_HR(0x8004010F);
constexpr HRESULT MAIL_E_AMBIGUOUS_RECIP = KELVO_HR(0x80040CE8);
constexpr HRESULT MAIL_E_TOO_BIG = KELVO_HR(0x80040305);

class MailError : public std::runtime_error {
public:
    MailError(HRESULT hr, const std::string& description) : std::runtime_error(description), hr_(hr) {}
    HRESULT Error() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

} // namespace Platform::Mail
