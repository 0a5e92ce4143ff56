// The fake user locator for the call-center facade's cases, behind a header of its own: the
// locator's declarations and the facade's (through the channel's) both declare the suite's
// component category, so no source can include both.
#pragma once
#include <memory>
#include <string_view>

namespace Testing {
class FakeLocator;
}

namespace KELvo::Acd::Tests {

class CPortalLocator {
public:
    CPortalLocator();
    ~CPortalLocator();
    CPortalLocator(const CPortalLocator&) = delete;
    CPortalLocator& operator=(const CPortalLocator&) = delete;

    void AddUser(std::u16string_view userId, std::u16string_view logonName, std::u16string_view displayName,
                 std::u16string_view dialableAddress);

private:
    std::unique_ptr<Testing::FakeLocator> fake_;
};

} // namespace KELvo::Acd::Tests
