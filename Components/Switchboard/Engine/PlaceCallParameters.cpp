#include "Components/Switchboard/Engine/PlaceCallParameters.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::HRESULT;

class CPlaceCallParameters final
    : public Platform::ComObject<CPlaceCallParameters, Platform::DispatchImpl<ISwitchboardPlaceCallParameters>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardPlaceCallParameters>> {
public:
    static constexpr bool aggregatable = false;

    CPlaceCallParameters() { params_.MediaType = SwitchboardMediaType_Audio; }

    HRESULT get_CountryCode(std::int32_t* p) override { return Get(p, params_.lCountryCode); }
    HRESULT put_CountryCode(std::int32_t v) override { return Put(params_.lCountryCode, v); }
    HRESULT get_CreatorGuid(Bstr* p) override { return Get(p, params_.strCreatorGuid); }
    HRESULT put_CreatorGuid(const Bstr& v) override { return Put(params_.strCreatorGuid, v); }
    HRESULT get_Comment(Bstr* p) override { return Get(p, params_.strComment); }
    HRESULT put_Comment(const Bstr& v) override { return Put(params_.strComment, v); }
    HRESULT get_MediaType(SwitchboardMediaType* p) override { return Get(p, params_.MediaType); }
    HRESULT put_MediaType(SwitchboardMediaType v) override { return Put(params_.MediaType, v); }
    HRESULT get_Flags(std::int32_t* p) override { return Get(p, params_.lFlags); }
    HRESULT put_Flags(std::int32_t v) override { return Put(params_.lFlags, v); }
    HRESULT get_CallingID(Bstr* p) override { return Get(p, params_.strCallingID); }
    HRESULT put_CallingID(const Bstr& v) override { return Put(params_.strCallingID, v); }
    HRESULT get_CallingIDName(Bstr* p) override { return Get(p, params_.strCallingIDName); }
    HRESULT put_CallingIDName(const Bstr& v) override { return Put(params_.strCallingIDName, v); }
    HRESULT get_CalledIDName(Bstr* p) override { return Get(p, params_.strCalledIDName); }
    HRESULT put_CalledIDName(const Bstr& v) override { return Put(params_.strCalledIDName, v); }
    HRESULT get_Data(Bstr* p) override { return Get(p, params_.strData); }
    HRESULT put_Data(const Bstr& v) override { return Put(params_.strData, v); }
    HRESULT get_DialParams(CCR_DIAL_PARAMS* p) override { return Get(p, params_.DialParams); }
    HRESULT put_DialParams(const CCR_DIAL_PARAMS& v) override { return Put(params_.DialParams, v); }
    HRESULT get_NoAnswerTimeout(std::int32_t* p) override { return Get(p, params_.lNoAnswerTimeout); }
    HRESULT put_NoAnswerTimeout(std::int32_t v) override { return Put(params_.lNoAnswerTimeout, v); }

    HRESULT get_RelatedCall(ISwitchboardCall** p) override
    {
        if (!p) return Platform::E_INVALIDARG;
        std::lock_guard lock(lock_);
        *p = Platform::ComPtr<ISwitchboardCall>(params_.pRelatedCall).Detach();
        return *p ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT put_RelatedCall(ISwitchboardCall* v) override
    {
        Platform::ComPtr<ISwitchboardCall> old; // released outside the lock
        std::lock_guard lock(lock_);
        old = std::exchange(params_.pRelatedCall, Platform::ComPtr<ISwitchboardCall>(v));
        return Platform::S_OK;
    }

    // The caller's record is reset and receives a deep copy: its own strings and its own
    // reference to the related call.
    HRESULT GetParams(SwitchboardPlaceCallParams* p) override
    {
        if (!p) return Platform::E_INVALIDARG;
        *p = SwitchboardPlaceCallParams{};
        p->MediaType = SwitchboardMediaType_Audio;
        std::lock_guard lock(lock_);
        *p = params_;
        return Platform::S_OK;
    }

private:
    template <class T>
    HRESULT Get(T* out, const T& field)
    {
        if (!out) return Platform::E_INVALIDARG;
        std::lock_guard lock(lock_);
        *out = field;
        return Platform::S_OK;
    }
    template <class T>
    HRESULT Put(T& field, const T& value)
    {
        std::lock_guard lock(lock_);
        field = value;
        return Platform::S_OK;
    }

    std::mutex lock_;
    SwitchboardPlaceCallParams params_{};
};

} // namespace

Platform::ComPtr<ISwitchboardPlaceCallParameters> MakePlaceCallParameters()
{
    return CPlaceCallParameters::Make();
}

} // namespace KELvo
