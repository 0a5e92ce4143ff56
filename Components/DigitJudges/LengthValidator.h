// The length validator: an active object that judges a digit sequence by its length alone.
// A sequence of exactly SequenceLength characters is valid, a shorter one is not, a longer
// one exceeds the length but is still usable. The length is compared as unsigned, so a
// negative SequenceLength is a length no sequence reaches.
//
// Load reads the length once; the object is replaced, never reloaded, when its
// configuration changes. Nothing changes after Load, so no lock is needed.
#pragma once
#include "Components/DigitJudges/KELvoDigitJudges.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <cstdint>

namespace KELvo::DigitJudges {

using Platform::HRESULT;

// The judgement of a sequence of `length` characters against `sequenceLength`, and the
// HRESULT that goes with it (S_OK usable, S_FALSE not valid).
_SV_RESULT JudgeLength(std::uint32_t length, std::uint32_t sequenceLength, HRESULT* hr);

class CLengthValidator final
    : public Platform::ComObject<CLengthValidator, Platform::DispatchImpl<ISequenceValidator>, IActiveObject,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CLengthValidator();

    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool: the validator itself.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    // ISequenceValidator; the trustee plays no part.
    HRESULT IsSequenceValid(const Platform::Bstr& strTrusteeNameOrSID, const Platform::Bstr& strSequence,
                            _SV_RESULT* pResult) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock lock_;
    std::uint32_t sequenceLength_ = 0;
};

} // namespace KELvo::DigitJudges
