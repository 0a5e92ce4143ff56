// The user directory's security manager as a table: the rights a descriptor grants a
// trustee (an account ID for CheckAccessUser, a SID text for CheckAccess) are whatever the
// test wrote for that pair, 0 when it wrote nothing. A trustee can be made to fail instead.
// While a ScopedFakeSecurityManager lives, creating SecurityManager by its class id gives
// an object over its table.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

class FakeSecurityTable {
public:
    void SetRights(std::u16string trustee, std::u16string descriptor, std::int32_t rights);
    // Every question about the trustee fails with hr and the description.
    void SetFailure(std::u16string trustee, Platform::HRESULT hr, std::u16string description);

    // The questions asked so far: (trustee, descriptor), in order.
    std::vector<std::pair<std::u16string, std::u16string>> Questions() const;

    Platform::HRESULT Answer(std::u16string_view trustee, std::u16string_view descriptor, std::int32_t* rights);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::u16string, std::u16string>, std::int32_t, std::less<>> rights_;
    std::map<std::u16string, std::pair<Platform::HRESULT, std::u16string>, std::less<>> failures_;
    std::vector<std::pair<std::u16string, std::u16string>> questions_;
};

class ScopedFakeSecurityManager {
public:
    ScopedFakeSecurityManager();
    ~ScopedFakeSecurityManager();
    ScopedFakeSecurityManager(const ScopedFakeSecurityManager&) = delete;
    ScopedFakeSecurityManager& operator=(const ScopedFakeSecurityManager&) = delete;

    FakeSecurityTable& Table() { return table_; }

private:
    FakeSecurityTable table_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
