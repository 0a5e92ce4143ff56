/*
 * Checks which computer names count as the local machine, using the real host name, and what
 * message a remote one gets.
 */
#include "Components/Mmc/ConsoleUi/Reach.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(ReachTest, OnlyThisMachineIsLocalAndAnyOtherIsToldWhy)
{
    char host[256] = {};
    // One byte is held back so that the zero-filled buffer stays terminated even when the name is
    // cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string upper = host;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::u16string computer;
        bool local;
    } cases[] = {
        {u"", true},
        {u"  ", true},
        {u".", true},
        {u"LocalHost", true},
        {Platform::Utf8ToUtf16(host), true},
        {Platform::Utf8ToUtf16(upper), true},
        {u"\\\\" + Platform::Utf8ToUtf16(host), true},
        {u"pbx2.example.org", false},
        {Platform::Utf8ToUtf16(host) + u"x", false},
    };
    // The host name with an x added must be remote, so a match on the beginning is not enough.
    for (const auto& c : cases) EXPECT_EQ(KELvo::IsLocalComputer(c.computer), c.local) << Platform::Utf16ToUtf8(c.computer);

    EXPECT_EQ(KELvo::RemoteComputerMessage(u"pbx2"),
              u"The server on pbx2 cannot be administered from this console: a console reaches only the server of the "
              u"machine it runs on.");
    EXPECT_NE(KELvo::RemoteComputerMessage(u"pbx2", true).find(u"pbx2"), std::u16string::npos);
}

} // namespace
