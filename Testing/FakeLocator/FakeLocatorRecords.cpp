/*
 * Holds the record methods that need both CUser and CTerminal or CStaticTerminal complete. A
 * static terminal has no data of its own and answers out of its user, under a mutex that Detach
 * also takes; CUser in turn decides between that telephone and a configured terminal found through
 * the State.
 */
#include "Testing/FakeLocator/FakeLocatorRecords.h"

namespace Testing::FakeLocatorParts {

// Calls the user's own getter, so null checks and FailReads apply under the user's member name:
// u"DialableAddress" makes get_DialableNumber fail.
HRESULT CStaticTerminal::FromUser(Bstr* v, HRESULT (ILmUserInfo::*getter)(Bstr*))
{
    if (!v) return Platform::E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!user_) {
        *v = Bstr();
        return S_FALSE;
    }
    return (static_cast<ILmUserInfo*>(user_)->*getter)(v);
}

HRESULT CStaticTerminal::get_DialableNumber(Bstr* v)
{
    return FromUser(v, &ILmUserInfo::get_DialableAddress);
}
HRESULT CStaticTerminal::get_Description(Bstr* v)
{
    return FromUser(v, &ILmUserInfo::get_DisplayName);
}
HRESULT CStaticTerminal::get_Owner(Bstr* v)
{
    return FromUser(v, &ILmUserInfo::get_UserId);
}

std::vector<ComPtr<CUser>> CStaticTerminal::Users()
{
    std::lock_guard lock(mutex_);
    if (!user_ || !user_->AtStaticTerminal()) return {};
    return {ComPtr<CUser>(user_)};
}

HRESULT CStaticTerminal::get_LoggedOnUsers(ILmUsers** v)
{
    return GiveCollection<CUsers, ILmUserInfo>(Users(), v);
}
HRESULT CStaticTerminal::EnumerateLoggedOnUsers(IEnumLmUser** v)
{
    return GiveEnum<IEnumLmUser, ILmUserInfo>(Users(), v);
}

// The flags are ignored. Once the user is gone just the kind and the empty aliases are written,
// with S_FALSE.
HRESULT CStaticTerminal::_GetTerminalInfo(std::int32_t, LmTerminalInfo* out)
{
    if (!out) return Platform::E_INVALIDARG;
    out->Kind = LMTK_EXTERNAL_TERMINAL;
    out->strWorkstationAliases = Bstr();
    std::lock_guard lock(mutex_);
    if (!user_) return S_FALSE;
    const LmUserInfo v = user_->Values();
    out->strDialableNumber = v.strDialableAddress;
    out->strDescription = v.strDisplayName;
    return S_OK;
}


Bstr CUser::TerminalNumber() const
{
    const LmUserInfo v = Values();
    if (AtStaticTerminal()) return v.strDialableAddress;
    std::shared_ptr<State> state = state_.lock();
    // A strTerminal that names no terminal the fake holds counts as being at none, so the result
    // is null.
    ComPtr<CTerminal> terminal = state && !v.strTerminal.Empty() ? state->FindTerminalByNumber(v.strTerminal) : nullptr;
    return terminal ? terminal->Values().strDialableNumber : Bstr();
}

HRESULT CUser::get_Terminal(ILmTerminalInfo** v)
{
    if (!v) return Platform::E_INVALIDARG;
    *v = nullptr;
    if (AtStaticTerminal()) return Give(static_, v);
    std::shared_ptr<State> state = state_.lock();
    const Bstr number = Values().strTerminal;
    return state && !number.Empty() ? Give(state->FindTerminalByNumber(number), v) : S_FALSE;
}

} // namespace Testing::FakeLocatorParts
