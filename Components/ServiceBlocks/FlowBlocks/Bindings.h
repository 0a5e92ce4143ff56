// The parameter-binding objects: each copies one named value between two of the four bags
// a state step knows (service context, session context, the graph's locals, the state's
// parameters). They are their own working objects and serve every session at once.
#pragma once
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocksModule.h"

#include "Platform/Com/DispatchTable.h"

namespace KELvo::ServiceBlocks {

// Runs the bindings of a state's list in order: each item is asked for its pool, the pool
// for IParamCopy, and Copy is called; the first failure is raised with its error
// information.
void RunBindings(IValueCollection* list, IDispatchEx* service, IDispatchEx* session, IDispatchEx* locals,
                 IDispatchEx* params);

enum class CopyKind { ValueIn, LocalIn, LocalOut, SessionIn, SessionOut };

template <CopyKind Kind>
class CParamCopy final
    : public CAuxiliary<Platform::ComObject<CParamCopy<Kind>, Platform::DispatchImpl<IWorkingObjectPool>, IActiveObject,
                                            IParamCopy, Platform::ISupportErrorInfo>> {
public:
    HRESULT Get(IUnknown** ret) override
    {
        if (!ret) return Platform::E_POINTER;
        *ret = static_cast<IWorkingObjectPool*>(this);
        this->AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** ret) override { return this->QueryInterface(iid, ret); }
    HRESULT Copy(IDispatchEx* service, IDispatchEx* session, IDispatchEx* locals, IDispatchEx* params) override;

private:
    std::int32_t LoadConfig(IConfigObjectReader* reader) override;

    Bstr name_;
    Bstr source_; // LocalName or SessionName
    Variant value_; // ValueIn's constant
};

using CValueIn = CParamCopy<CopyKind::ValueIn>;
using CLocalIn = CParamCopy<CopyKind::LocalIn>;
using CLocalOut = CParamCopy<CopyKind::LocalOut>;
using CSessionIn = CParamCopy<CopyKind::SessionIn>;
using CSessionOut = CParamCopy<CopyKind::SessionOut>;

} // namespace KELvo::ServiceBlocks
