// The outbound session handler ("KELvo.ACD.OutDialer.1") loaded over the call center of the
// end-to-end cases for the requests of the session type "Outbound", as the server loads it
// with its configured block: the block dials the request's "PhoneNumber" on the dialler's
// line through the place-call block, whose placed call runs the outbound connection wait and
// then the connection action (detection off), which hands an answered call to a call
// monitor and connects it to the agent. In a file of its own: the outbound module's headers
// cannot meet the call-center fixture's.
#pragma once
#include "Platform/Com/Unknown.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

class DeskDialler {
public:
    // The dialler's line: a line of the telephony event handler the test adds before the
    // call center starts.
    static constexpr const char16_t* kLine = u"Dialer";
    static constexpr const char16_t* kAddress = u"700";

    // Before the call center starts: the outbound tables in the distributor's database
    // (the attempts are booked there) and the server's service seen running.
    explicit DeskDialler(const std::string& databaseConnectString);
    // Unloads the handler unless done; then lets it go (after the call center, whose
    // distributor may still tell it of its requests).
    ~DeskDialler();
    DeskDialler(const DeskDialler&) = delete;
    DeskDialler& operator=(const DeskDialler&) = delete;

    // After the call center started: the place-call block over the telephony event
    // handler's lines, its number check the translator tree the server's services find
    // through the active object manager given ("Switchboard/AddressTranslator"), and the
    // outbound session handler with its configured block. Throws on failure.
    void Load(Platform::IUnknown* callEventHub, Platform::IUnknown* objectManager);

    // Before the call center ends: unloads the handler (it stops the runs still going) and
    // lets the place-call block go.
    void Unload();

    // The "CampaignProperties" text of a request shown to its agent before it is dialled
    // (preview, one attempt of each outcome).
    static std::u16string PreviewSettings();

    // The configured block's runs ("dial <number>", "ended <result>"), in order, then the
    // connection action's ("connection action <result> [<error>]").
    std::vector<std::string> Runs() const;
    // The attempts the connection wait ended: the number dialled and its result's state name.
    std::vector<std::pair<std::string, std::string>> Attempts() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace KELvo::Acd::Desk::Tests
