// What the fake locator's objects share: its records, its subscribers and the failures a
// test asked for, under one lock, and the key rules of the locator.
#pragma once
#include "Testing/FakeLocator/FakeLocator.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Testing::FakeLocatorParts {

class CUser;
class CLine;
class CTerminal;
class CManager;

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;
using Platform::REFIID;
using Platform::S_FALSE;
using Platform::S_OK;

// Keys of the locator match without regard to case.
inline bool SameKey(std::u16string_view a, std::u16string_view b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

// A key of the locator: a null key finds nothing.
inline bool Matches(const Bstr& stored, const Bstr& key)
{
    return !key.IsNull() && !stored.IsNull() && SameKey(stored.View(), key.View());
}

inline Bstr Text(std::u16string_view s)
{
    return s.empty() ? Bstr() : Bstr(s);
}

inline bool IsVirtualKind(LM_LINEKIND kind)
{
    return kind != LMLK_UNKNOWN && kind != LMLK_INTERNAL_LINE && kind != LMLK_PROXY_LINE && kind != LMLK_STUB_LINE;
}

} // namespace Testing::FakeLocatorParts

namespace Testing {

struct FakeLocator::State {
    using CUser = FakeLocatorParts::CUser;
    using CLine = FakeLocatorParts::CLine;
    using CTerminal = FakeLocatorParts::CTerminal;
    using CManager = FakeLocatorParts::CManager;
    using Bstr = Platform::Bstr;
    using DWORD = Platform::DWORD;
    using HRESULT = Platform::HRESULT;
    template <class T>
    using ComPtr = Platform::ComPtr<T>;

    struct Subscriber {
        ComPtr<KELvo::ILmNotificationEvent> sink;
        std::optional<std::int32_t> filter;
    };

    // Guards everything below; never held while a subscriber runs.
    mutable std::recursive_mutex mutex;
    std::vector<ComPtr<CUser>> users;
    std::vector<ComPtr<CLine>> lines;
    std::vector<ComPtr<CTerminal>> terminals;
    std::map<DWORD, Subscriber> subscribers;
    std::vector<std::pair<DWORD, std::int32_t>> filterCalls;
    std::map<std::u16string, HRESULT, std::less<>> readFailures;
    HRESULT creationFailure = Platform::S_OK;
    HRESULT locusFailure = Platform::S_OK;
    HRESULT adviseFailure = Platform::S_OK;
    HRESULT ownerInfoAnswer = Platform::S_OK;
    ComPtr<CManager> manager;

    HRESULT ReadFailure(std::u16string_view member) const
    {
        std::lock_guard lock(mutex);
        auto it = readFailures.find(member);
        return it != readFailures.end() ? it->second : Platform::S_OK;
    }
    ComPtr<CUser> FindUserById(const Bstr& id) const;
    ComPtr<CUser> FindUserByLogonName(const Bstr& name) const;
    ComPtr<CLine> FindLineById(const Bstr& id) const;
    ComPtr<CLine> FindLineByNumber(const Bstr& number) const;
    ComPtr<CTerminal> FindTerminalByNumber(const Bstr& number) const;
    ComPtr<CTerminal> FindTerminalByWorkstation(const Bstr& alias) const;
    std::vector<ComPtr<CUser>> UsersAt(const Bstr& terminalNumber) const;
    std::vector<ComPtr<CLine>> LinesOwnedBy(const Bstr& userId) const;

    // Calls every subscriber whose filter has the event's bit (only the one with the
    // cookie, when given), after the lock is gone.
    void Deliver(KELvo::LM_EVENT event, KELvo::ILmUserInfo* user, KELvo::ILmLineInfo* line, const Bstr& terminal,
                 std::optional<DWORD> only = std::nullopt) const;
};

} // namespace Testing
