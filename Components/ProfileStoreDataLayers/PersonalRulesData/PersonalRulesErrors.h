// The codes the personal rules raise. The module has no message table: each error carries
// "Assertion failed - " and the broken condition as its description.
#pragma once
#include "Platform/Base/Hresult.h"

namespace KELvo::PersonalRules {

inline constexpr Platform::HRESULT E_PR_DEFAULT_EXISTS = static_cast<Platform::HRESULT>(0x80040501);
inline constexpr Platform::HRESULT E_PR_CALLER_AMBIGUITY = static_cast<Platform::HRESULT>(0x80040502);
inline constexpr Platform::HRESULT E_PR_RECORD_IN_USE = static_cast<Platform::HRESULT>(0x80040505);
inline constexpr Platform::HRESULT E_PR_NO_RECORD = static_cast<Platform::HRESULT>(0x80040506);
inline constexpr Platform::HRESULT E_PR_NO_REFERENCED_RECORD = static_cast<Platform::HRESULT>(0x80040507);
inline constexpr Platform::HRESULT E_PR_INITIAL_RULES_FAILED = static_cast<Platform::HRESULT>(0x80040509);
inline constexpr Platform::HRESULT E_PR_NO_TRANSACTION = static_cast<Platform::HRESULT>(0x80040510);

} // namespace KELvo::PersonalRules
