// The media service's settings the SIP tests write before it starts: the SIP listeners on both
// ends of the test network, the service's aliases, the anonymous-call switch and the RTP port
// ranges.
#pragma once

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/transport_records.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace Testing {

// An RTP port range: the interface address, the lowest and the highest port.
using RtpPortRange = std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>;

// Both ends of the test network are the machine's own, and the stack answers from (and names in
// its Via) whichever it would send to the peer from: a UDP listener on each, on `sipPort`. The
// ranges are written in the order given.
inline void WriteMediaServiceSip(std::uint16_t sipPort, bool anonymousCalls, const std::vector<RtpPortRange>& ranges,
                                 const std::vector<std::string>& aliases = {})
{
    using namespace msc::schema;
    const msc::reg_record root = msc::open_configuration_root();
    msc::sip_config config = msc::new_record<sip_config_schema>("sip");
    for (const in_addr address : {TestNetwork::First(), TestNetwork::Second()}) {
        msc::listener listener = msc::new_record<listener_schema>(msc::generated_label());
        listener.protocol = static_cast<std::int32_t>(sip::transport_udp);
        listener.if_address = address.s_addr;
        listener.port = sipPort;
        config.listeners.emplace(listener.label, listener);
    }
    for (const std::string& alias : aliases)
        config.aliases.emplace(msc::generated_label(), alias);
    msc::save(config, msc::node<sip_tag>(root));
    (void)msc::write<allow_anonymous_calls_tag>(msc::node<dialplan_tag>(root), anonymousCalls);
    const msc::reg_record directory = msc::node(msc::node(root, "rtp"), "rtp_port_ranges");
    int n = 0;
    for (const auto& [address, lower, upper] : ranges) {
        const msc::reg_record range = msc::create_record(directory, "range" + std::to_string(n++));
        ASSERT_EQ(msc::reg_write_dword(range, "if_address", address), 0);
        ASSERT_EQ(msc::reg_write_dword(range, "lower", lower), 0);
        ASSERT_EQ(msc::reg_write_dword(range, "upper", upper), 0);
    }
}

// A SIP phone of the service: the number's one record (msc::number_phone_label), dialled by
// its number, with an account of its number in the realm "pbx.example" whose password is
// stored as its digest only.
inline void AddMediaServicePhone(const std::string& number, const std::string& password)
{
    (void)msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()),
                             msc::new_number_phone(number, "pbx.example", password));
}

// The contact the phone of the number registered, as the service stored it for its next load;
// empty while it has none.
inline std::string MediaServicePhoneContact(const std::string& number)
{
    msc::reg_record record;
    if (!msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), msc::number_phone_label(number),
                          record))
        return {};
    return msc::load_sip_phone(record).contact;
}

// The usual ranges: 30000–30100 on the first end of the test network, 32000–32100 on the second.
inline std::vector<RtpPortRange> TestNetworkRtpRanges()
{
    return {{TestNetwork::First().s_addr, 30000, 30100}, {TestNetwork::Second().s_addr, 32000, 32100}};
}

} // namespace Testing
