#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Components/MediaServer/utils/win32_error.h"

namespace {

TEST(Win32ErrorTest, CarriesItsCodeAndTheSystemTextOrTheGivenOne)
{
    struct error_case {
        const char* what;
        std::uint32_t code;
        const char* message; // null: the system's text
        std::string expected;
    };
    const error_case cases[] = {
        {"the system's text", 5, nullptr, "Access is denied.\r\n"},
        {"the system's text of a result code", 0x8007000E, nullptr,
         "Not enough memory resources are available to complete this operation.\r\n"},
        {"a code the system has no text for", 0x2BADF00D, nullptr, ""},
        {"a text of the caller's", 1, "Event Log Failure", "Event Log Failure"},
        {"the caller's text wins over the system's", 5, "Error opening log file.", "Error opening log file."},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            if (c.message)
                throw utils::win32_error(c.code, c.message);
            throw utils::win32_error(c.code);
        } catch (const std::runtime_error& caught) {
            const auto* error = dynamic_cast<const utils::win32_error*>(&caught);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), c.code);
            EXPECT_EQ(std::string(caught.what()), c.expected);
        }
    }
}

} // namespace
