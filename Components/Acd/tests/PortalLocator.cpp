/*
 * Builds a user record from four strings and adds it to a fake locator that is made with the
 * wrapper and owned by it.
 */
#include "Components/Acd/tests/PortalLocator.h"

#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::Acd::Tests {

CPortalLocator::CPortalLocator() : fake_(std::make_unique<Testing::FakeLocator>()) {}
// Defined here because unique_ptr needs the complete FakeLocator to delete it.
CPortalLocator::~CPortalLocator() = default;

void CPortalLocator::AddUser(std::u16string_view userId, std::u16string_view logonName, std::u16string_view displayName,
                             std::u16string_view dialableAddress)
{
    LmUserInfo info;
    info.strUserId = Platform::Bstr(userId);
    info.strLogonName = Platform::Bstr(logonName);
    info.strDisplayName = Platform::Bstr(displayName);
    info.strDialableAddress = Platform::Bstr(dialableAddress);
    fake_->AddUser(info);
}

} // namespace KELvo::Acd::Tests
