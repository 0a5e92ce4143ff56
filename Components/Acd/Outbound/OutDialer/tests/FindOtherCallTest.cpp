// The other call of a call's hub: a call on a line that is not virtual first, else the
// first other call, none when the hub holds the call alone.
#include "Components/Acd/Outbound/OutDialer/FindOtherCall.h"
#include "Testing/FakeTapiContext.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using ::Testing::CFakeSwitchboardCall;
using ::Testing::CFakeSwitchboardHub;
using ::Testing::CFakeSwitchboardLine;

TEST(FindOtherCallTest, TheFirstCallOffAVirtualLineElseTheFirstOther)
{
    // The hub's calls by the kind of their lines; 'S' is the call asked about.
    struct Case {
        const char* hub;
        int expected; // the index in the hub, -1 for none
    } cases[] = {
        {"S", -1}, {"", -1}, {"SV", 1}, {"VSV", 0}, {"SVE", 2}, {"VIS", 1}, {"SEI", 1}, {"ISE", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hub);
        auto hub = CFakeSwitchboardHub::Make();
        std::vector<Platform::ComPtr<ISwitchboardCall>> calls;
        auto self = CFakeSwitchboardCall::Make(
            Platform::ComPtr<ISwitchboardLine>(CFakeSwitchboardLine::Make(u"Dialer", SwitchboardLineKind_Virtual).Get()));
        self->SetHub(hub);
        for (const char* k = c.hub; *k; ++k) {
            if (*k == 'S') {
                calls.emplace_back(self.Get());
                continue;
            }
            const SwitchboardLineKind kind = *k == 'V' ? SwitchboardLineKind_Virtual
                                             : *k == 'E' ? SwitchboardLineKind_External
                                                         : SwitchboardLineKind_Internal;
            calls.emplace_back(CFakeSwitchboardCall::Make(Platform::ComPtr<ISwitchboardLine>(
                                                             CFakeSwitchboardLine::Make(u"L", kind).Get()))
                                   .Get());
        }
        hub->SetCalls(calls);
        const auto found = FindOtherCall(self.Get());
        EXPECT_EQ(found.Get(), c.expected < 0 ? nullptr : calls[static_cast<std::size_t>(c.expected)].Get());
        hub->SetCalls({});
        self->SetHub(Platform::ComPtr<CFakeSwitchboardHub>());
    }

    // A call whose hub cannot be read raises.
    auto alone = CFakeSwitchboardCall::Make(
        Platform::ComPtr<ISwitchboardLine>(CFakeSwitchboardLine::Make(u"Dialer", SwitchboardLineKind_Virtual).Get()));
    EXPECT_THROW(FindOtherCall(alone.Get()), Platform::ComError);
}

} // namespace
} // namespace KELvo::Outbound::Tests
