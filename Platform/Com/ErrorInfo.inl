// The method boundary (see ErrorInfo.h).
#pragma once

#include <new>
#include <type_traits>

namespace Platform {

template <class F>
HRESULT ComBoundary(F&& body, HRESULT otherError) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return S_OK;
        } else {
            return static_cast<HRESULT>(body());
        }
    } catch (const ComError& e) {
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        SetErrorInfo(0, nullptr);
        return E_OUTOFMEMORY;
    } catch (...) {
        SetErrorInfo(0, nullptr);
        return otherError;
    }
}

} // namespace Platform
