#include "Platform/Telephony/Address.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"

#include <algorithm>

namespace Platform::Telephony {

CTSPIAddressInfo::~CTSPIAddressInfo() = default;

void CTSPIAddressInfo::Init(CTSPILineConnection* line, DWORD addressId, const std::u16string& dialable,
                            const std::u16string& name)
{
    Join(line->Provider(), ObjectKind::Address);
    std::lock_guard g(Lock());
    line_ = TspPtr<CTSPILineConnection>(line);
    id_ = addressId;
    dialable_ = dialable;
    name_ = name;
    caps_.dwLineDeviceID = line->DeviceId();
}

LONG CTSPIAddressInfo::GetAddressCaps(LINEADDRESSCAPS* caps)
{
    if (LONG r = static_cast<LONG>(BeginVarStruct(caps)))
        return r;
    std::u16string dialable;
    std::vector<CallTreatment> treatments;
    {
        std::lock_guard g(Lock());
        DWORD total = caps->dwTotalSize;
        *caps = caps_;
        caps->dwTotalSize = total;
        caps->dwNeededSize = caps->dwUsedSize = sizeof(LINEADDRESSCAPS);
        caps->dwAddressSize = caps->dwAddressOffset = 0;
        caps->dwDevSpecificSize = caps->dwDevSpecificOffset = 0;
        caps->dwCallTreatmentListSize = caps->dwCallTreatmentListOffset = 0;
        caps->dwLineDeviceID = line_->DeviceId();
        caps->dwNumCallTreatments = static_cast<DWORD>(treatments_.size());
        dialable = dialable_;
        treatments = treatments_;
    }
    if (!dialable.empty())
        AppendVarData(caps, caps->dwAddressSize, caps->dwAddressOffset, dialable.c_str(),
                      static_cast<DWORD>((dialable.size() + 1) * sizeof(char16_t)));
    if (!treatments.empty()) {
        // Entries of three words (identifier, name size, name offset), then the names.
        const DWORD listSize = static_cast<DWORD>(treatments.size() * 3 * sizeof(DWORD));
        std::vector<std::uint8_t> block(listSize);
        DWORD nameAt = caps->dwUsedSize + listSize;
        for (std::size_t i = 0; i < treatments.size(); ++i) {
            const auto& t = treatments[i];
            DWORD size = static_cast<DWORD>((t.name.size() + 1) * sizeof(char16_t));
            DWORD entry[3] = {t.id, size, nameAt};
            std::memcpy(block.data() + i * sizeof(entry), entry, sizeof(entry));
            auto bytes = reinterpret_cast<const std::uint8_t*>(t.name.c_str());
            block.insert(block.end(), bytes, bytes + size);
            nameAt += size;
        }
        DWORD size = 0, offset = 0;
        if (AppendVarData(caps, size, offset, block.data(), static_cast<DWORD>(block.size()))) {
            caps->dwCallTreatmentListSize = listSize;
            caps->dwCallTreatmentListOffset = offset;
        }
    }
    return 0;
}

std::u16string CTSPIAddressInfo::DialableAddress()
{
    std::lock_guard g(Lock());
    return dialable_;
}

void CTSPIAddressInfo::SetDialableAddress(std::u16string address)
{
    {
        std::lock_guard g(Lock());
        dialable_ = std::move(address);
    }
    line_->Send(0, LINE_ADDRESSSTATE, id_, LINEADDRESSSTATE_CAPSCHANGE, 0);
}

std::u16string CTSPIAddressInfo::Name()
{
    std::lock_guard g(Lock());
    return name_;
}

ForwardList CTSPIAddressInfo::Forwarding()
{
    std::lock_guard g(Lock());
    return forwarding_;
}

void CTSPIAddressInfo::ClearForwarding()
{
    {
        std::lock_guard g(Lock());
        if (forwarding_.empty())
            return;
        forwarding_.clear();
    }
    line_->Send(0, LINE_ADDRESSSTATE, id_, LINEADDRESSSTATE_FORWARD, 0);
}

void CTSPIAddressInfo::AddForwarding(ForwardEntry entry)
{
    {
        std::lock_guard g(Lock());
        forwarding_.push_back(std::move(entry));
    }
    line_->Send(0, LINE_ADDRESSSTATE, id_, LINEADDRESSSTATE_FORWARD, 0);
}

TspPtr<CTSPICallAppearance> CTSPIAddressInfo::CreateCallAppearance(DWORD origin, DWORD reason, void* context,
                                                                   bool announce)
{
    TspPtr<CTSPICallAppearance> call(dynamic_cast<CTSPICallAppearance*>(
        Provider()->CreateRuntimeObject(RuntimeKind::Call).Get()));
    return AddCall(call, origin, reason, context, announce);
}

TspPtr<CTSPIConferenceCall> CTSPIAddressInfo::CreateConferenceCall(bool announce)
{
    TspPtr<CTSPIConferenceCall> call(dynamic_cast<CTSPIConferenceCall*>(
        Provider()->CreateRuntimeObject(RuntimeKind::ConferenceCall).Get()));
    AddCall(TspPtr<CTSPICallAppearance>(call.Get()), LINECALLORIGIN_CONFERENCE, LINECALLREASON_DIRECT, nullptr, announce);
    return call;
}

TspPtr<CTSPICallAppearance> CTSPIAddressInfo::AddCall(TspPtr<CTSPICallAppearance> call, DWORD origin, DWORD reason,
                                                      void* context, bool announce)
{
    call->address_ = TspPtr<CTSPIAddressInfo>(this);
    call->handle_ = Provider()->RegisterCall(call.Get());
    {
        std::lock_guard g(Lock());
        calls_.push_back(call);
    }
    // The client hears of the call before anything its initialisation reports about it.
    if (announce)
        line_->Send(0, LINE_NEWCALL, call->Handle(), 0, 0);
    call->InitCall(this, origin, reason, context);
    return call;
}

std::vector<TspPtr<CTSPICallAppearance>> CTSPIAddressInfo::Calls()
{
    std::lock_guard g(Lock());
    return calls_;
}

void CTSPIAddressInfo::RemoveCall(CTSPICallAppearance* call)
{
    TspPtr<CTSPICallAppearance> keep(call);
    {
        std::lock_guard g(Lock());
        auto it = std::find_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.Get() == call; });
        if (it == calls_.end())
            return;
    }
    line_->OnCallRemoved(call);
    {
        std::lock_guard g(Lock());
        std::erase_if(calls_, [&](auto& c) { return c.Get() == call; });
    }
    Provider()->UnregisterCall(call->Handle());
}

void CTSPIAddressInfo::Reset()
{
    for (auto& call : Calls())
        RemoveCall(call.Get());
    std::lock_guard g(Lock());
    forwarding_.clear();
}

} // namespace Platform::Telephony
