// An address of a line: its dialable address and name, the capabilities it reports, its
// forwarding list and the calls on it.
#pragma once
#include "Platform/Telephony/Connection.h"

#include <string>
#include <vector>

namespace Platform::Telephony {

struct CallTreatment {
    DWORD id;
    std::u16string name;
};

class CTSPIAddressInfo : public CTSPIBaseObject {
public:
    CTSPIAddressInfo() = default;
    virtual void Init(CTSPILineConnection* line, DWORD addressId, const std::u16string& dialable,
                      const std::u16string& name);
    virtual LONG GetAddressCaps(LINEADDRESSCAPS* caps);

    CTSPILineConnection* Line() const noexcept { return line_.Get(); }
    DWORD AddressId() const noexcept { return id_; }
    std::u16string DialableAddress();
    // Reports LINEADDRESSSTATE_CAPSCHANGE.
    void SetDialableAddress(std::u16string address);
    std::u16string Name();
    // The fixed part of the capabilities this address reports.
    LINEADDRESSCAPS& AddressCaps() { return caps_; }
    std::vector<CallTreatment>& CallTreatments() { return treatments_; }

    ForwardList Forwarding();
    // Reports LINEADDRESSSTATE_FORWARD.
    void ClearForwarding();
    void AddForwarding(ForwardEntry entry);

    // A call on this address from the runtime class; context is the provider's own word
    // for the call's initialisation. LINE_NEWCALL tells the client of it.
    // announce false: the client made the call itself and knows it.
    TspPtr<CTSPICallAppearance> CreateCallAppearance(DWORD origin, DWORD reason, void* context = nullptr,
                                                     bool announce = true);
    // announce false: the client asked for it and knows it.
    TspPtr<CTSPIConferenceCall> CreateConferenceCall(bool announce = true);
    std::vector<TspPtr<CTSPICallAppearance>> Calls();
    // Takes the call off the address (the line's OnCallRemoved runs first).
    void RemoveCall(CTSPICallAppearance* call);
    // Drops every call (line removal and shutdown).
    void Reset();

protected:
    ~CTSPIAddressInfo() override;

private:
    TspPtr<CTSPICallAppearance> AddCall(TspPtr<CTSPICallAppearance> call, DWORD origin, DWORD reason, void* context,
                                        bool announce);

    // Counted, as a call holds its address; the line lets go of its addresses at removal.
    TspPtr<CTSPILineConnection> line_;
    DWORD id_ = 0;
    std::u16string dialable_;
    std::u16string name_;
    LINEADDRESSCAPS caps_{};
    std::vector<CallTreatment> treatments_;
    ForwardList forwarding_;
    std::vector<TspPtr<CTSPICallAppearance>> calls_;
};

} // namespace Platform::Telephony
