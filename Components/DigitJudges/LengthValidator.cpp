#include "Components/DigitJudges/LengthValidator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/DigitJudges/DigitJudgesModule.h"

namespace KELvo::DigitJudges {

namespace {
// The reader's flag for a property the object cannot do without.
constexpr std::int32_t kRequiredProperty = 1;
} // namespace

_SV_RESULT JudgeLength(std::uint32_t length, std::uint32_t sequenceLength, HRESULT* hr)
{
    if (length == sequenceLength) {
        *hr = Platform::S_OK;
        return SVR_S_VALID_SEQUENCE;
    }
    if (length < sequenceLength) {
        *hr = Platform::S_FALSE;
        return SVR_E_INVALID_SEQUENCE;
    }
    *hr = Platform::S_OK;
    return SVR_S_EXCEEDING_LENGTH_SEQUENCE;
}

CLengthValidator::CLengthValidator() : lock_(Module()) {}

HRESULT CLengthValidator::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (!plRegisterFlags || !pReader) return Platform::E_POINTER;
    *plRegisterFlags = 1;
    return Platform::ComBoundary([&] {
        Platform::Variant length;
        if (HRESULT hr = pReader->GetPropertyValue(Platform::Bstr(u"SequenceLength"), Platform::VT_I4,
                                                   kRequiredProperty, &length);
            Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        sequenceLength_ = static_cast<std::uint32_t>(length.I4());
    });
}

HRESULT CLengthValidator::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<ISequenceValidator*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT CLengthValidator::IsSequenceValid(const Platform::Bstr&, const Platform::Bstr& strSequence,
                                          _SV_RESULT* pResult)
{
    if (!pResult) return Platform::E_POINTER;
    HRESULT hr = Platform::S_OK;
    *pResult = JudgeLength(static_cast<std::uint32_t>(strSequence.Length()), sequenceLength_, &hr);
    return hr;
}

HRESULT CLengthValidator::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ISequenceValidator || riid == IID_IActiveObject || riid == Platform::IID_IDispatch
               ? Platform::S_OK
               : Platform::S_FALSE;
}

} // namespace KELvo::DigitJudges
