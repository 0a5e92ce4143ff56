// Runs f and returns the description of the ComError it raises, after checking its code
// ("" and a test failure when nothing is raised).
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace PropertyMapTests {

inline std::string ErrorOf(const std::function<void()>& f, Platform::HRESULT expected = Platform::E_FAIL)
{
    try {
        f();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), expected);
        return e.Description().Utf8();
    }
    ADD_FAILURE() << "no error raised";
    return "";
}

} // namespace PropertyMapTests
