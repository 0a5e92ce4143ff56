/*
 * An object whose members are created, read, written and deleted by name at run time. Callers turn
 * a name into an id with GetDispID, which can create the member, or with GetIDsOfNames, which only
 * looks it up. Invoke and InvokeEx then both go through Call, which reads or stores the value
 * under that id. The map, ordered by id, is shared by all of these and by the enumeration, under
 * one mutex. Ids are handed out in rising order and not reused after a deletion.
 */
#include "Platform/Com/Expando.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <optional>

namespace Platform {

namespace {

constexpr DWORD kMemberProperties = fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropCannotConstruct |
                                    fdexPropCannotSourceEvents | fdexPropDynamicType;

class Expando final : public ComObject<Expando, IDispatchEx, Via<IDispatch, IDispatchEx>> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        if (count == 0) return S_OK;
        if (!names || !ids) return E_POINTER;
        // Every slot gets a defined value before any lookup can fail. Asking for a member with id
        // 1 plus one parameter name yields 1 and DISPID_UNKNOWN, together with DISP_E_UNKNOWNNAME.
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        std::lock_guard lock(mutex_);
        auto id = Find(names[0], false);
        if (!id) return DISP_E_UNKNOWNNAME;
        ids[0] = *id;
        // Properties take no named parameters.
        return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                   UINT* argErr) override
    {
        if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return Call(id, flags, params, result, argErr);
    }

    HRESULT GetDispID(const Bstr& name, DWORD grfdex, DISPID* pid) override
    {
        if (!pid) return E_POINTER;
        *pid = DISPID_UNKNOWN;
        if (name.IsNull()) return DISP_E_UNKNOWNNAME;
        std::lock_guard lock(mutex_);
        if (auto id = Find(name.View(), grfdex & fdexNameCaseSensitive)) {
            *pid = *id;
            return S_OK;
        }
        if (!(grfdex & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
        if (next_ < 0) return E_OUTOFMEMORY; // every id has been given out once
        DISPID id = next_++;
        // A new member starts with a default Variant, so it can be read before anything is stored
        // in it. A name deleted and created again gets a new id: with "a" as 1 and "b" as 2,
        // deleting and re-adding "a" makes it 3.
        members_.emplace(id, Member{std::u16string(name.View()), Variant()});
        *pid = id;
        return S_OK;
    }
    HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                     IServiceProvider*) override
    {
        // This route has no place to report an argument index, hence the null that Call tests for.
        return Call(id, flags, params, result, nullptr);
    }
    HRESULT DeleteMemberByName(const Bstr& name, DWORD grfdex) override
    {
        // Declared before the lock so that it is destroyed after it. Releasing a value can run an
        // object's destructor, which may call back into this object and would block on the
        // non-recursive mutex. Deleting a name that does not exist also returns S_OK.
        std::optional<Member> gone; // its value is released after the lock
        std::lock_guard lock(mutex_);
        if (auto id = Find(name.View(), grfdex & fdexNameCaseSensitive)) {
            auto it = members_.find(*id);
            gone = std::move(it->second);
            members_.erase(it);
        }
        return S_OK;
    }
    HRESULT DeleteMemberByDispID(DISPID id) override
    {
        std::optional<Member> gone;
        std::lock_guard lock(mutex_);
        auto it = members_.find(id);
        if (it != members_.end()) {
            gone = std::move(it->second);
            members_.erase(it);
        }
        return S_OK;
    }
    HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override
    {
        if (!props) return E_POINTER;
        *props = 0;
        std::lock_guard lock(mutex_);
        // All members share the same properties; fetch merely selects which of them the caller
        // wants to see.
        if (!members_.count(id)) return DISP_E_UNKNOWNNAME;
        *props = kMemberProperties & fetch;
        return S_OK;
    }
    HRESULT GetMemberName(DISPID id, Bstr* name) override
    {
        if (!name) return E_POINTER;
        std::lock_guard lock(mutex_);
        auto it = members_.find(id);
        if (it == members_.end()) return DISP_E_UNKNOWNNAME;
        *name = Bstr(it->second.name);
        return S_OK;
    }
    HRESULT GetNextDispID(DWORD, DISPID id, DISPID* pid) override
    {
        if (!pid) return E_POINTER;
        *pid = DISPID_UNKNOWN;
        // The search is for the first id above the given one, which need not exist any more. With
        // ids 1, 2 and 3, a caller that deletes 2 while standing on it still moves on to 3.
        std::lock_guard lock(mutex_);
        // Ids grow with every member added, so their order is the order of creation.
        auto it = id == DISPID_STARTENUM ? members_.begin() : members_.upper_bound(id);
        if (it == members_.end()) return S_FALSE;
        *pid = it->first;
        return S_OK;
    }
    HRESULT GetNameSpaceParent(IUnknown** ppunk) override
    {
        if (!ppunk) return E_POINTER;
        *ppunk = nullptr;
        return E_NOTIMPL;
    }

private:
    struct Member {
        std::u16string name;
        Variant value;
    };

    // Goes through the members in id order, so the oldest match wins. If "Foo" (1) and "foo" (2)
    // were both created case-sensitively, looking up "FOO" without regard to case gives 1. The
    // caller must hold mutex_.
    std::optional<DISPID> Find(std::u16string_view name, bool caseSensitive) const
    {
        for (const auto& [id, m] : members_)
            if (caseSensitive ? m.name == name : SameName(m.name, name)) return id;
        return std::nullopt;
    }

    HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, UINT* argErr)
    {
        DISPPARAMS none;
        DISPPARAMS& dp = params ? *params : none;
        if (dp.cNamedArgs > dp.cArgs || (dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
            return E_INVALIDARG;

        // Storing takes precedence when a caller combines put and get flags. The member must
        // already exist, as a put by id does not create one.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (dp.cArgs != 1) return DISP_E_BADPARAMCOUNT;
            // The one argument may come unnamed, but if it is named the name must be
            // DISPID_PROPERTYPUT.
            if (dp.cNamedArgs == 1 && dp.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
                if (argErr) *argErr = 0;
                return DISP_E_PARAMNOTFOUND;
            }
            Variant value;
            // Done before the lock and into a local, so a failure leaves the member's value as it
            // was.
            if (FAILED(dp.rgvarg[0].Dereference(&value))) {
                if (argErr) *argErr = 0;
                return DISP_E_TYPEMISMATCH;
            }
            Variant old; // released after the lock
            std::lock_guard lock(mutex_);
            auto it = members_.find(id);
            if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
            old = std::exchange(it->second.value, std::move(value));
            return S_OK;
        }
        // A method call is treated like a property read: it returns the stored value and does not
        // call it, even if that value is an object.
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;

        Variant value;
        {
            std::lock_guard lock(mutex_);
            auto it = members_.find(id);
            if (it == members_.end()) return DISP_E_MEMBERNOTFOUND;
            value = it->second.value;
        }
        // Checked after the lookup, so an unknown id reports DISP_E_MEMBERNOTFOUND even when
        // arguments were passed.
        if (dp.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (result) *result = std::move(value);
        return S_OK;
    }

    std::mutex mutex_; // guards members_ and next_; never held while other code runs
    std::map<DISPID, Member> members_;
    DISPID next_ = 1;
};

} // namespace

ComPtr<IDispatchEx> MakeExpando() { return ComPtr<IDispatchEx>(Expando::Make().Get()); }

} // namespace Platform
