// The start-up over the media server's configuration, one routine for the snap-in's root
// node, its module's first-run export and the first-run configuration tool: open the
// configuration, write the first-run configuration when there is none, bring the ISDN port
// records in line with the E1 boards the machine holds, and give the root's handler.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace msc {

inline constexpr std::int32_t default_sip_port = 5060;
inline constexpr std::int32_t default_rtp_lower = 7000;
inline constexpr std::int32_t default_rtp_upper = 8000;

// The computer's names in the order they become aliases: the canonical name getaddrinfo
// gives for the host name, then the host name up to its first dot. A name that cannot be
// read is left out (this system keeps no NetBIOS name).
std::vector<std::string> computer_names();

// Whether the media service has a configuration: its "dialplan" record opens and its
// "allow_anonymous_calls" can be read. Only this decides; whatever else of an existing
// configuration is missing is the administrator's. Opens without creating.
bool media_configuration_exists(const reg_record& root);

// The first-run configuration, in one write scope of the store: the fixed records with their
// first values, an alias per name, then per address (four octets in network order) a UDP and
// a TCP listener on the SIP port, an RTP port range and the address's alias; every record and
// alias under a generated label, added beside whatever the directories hold. A failure
// leaves nothing of it (msc_error), so the next start builds it again.
void build_default_configuration(const reg_record& root, std::int32_t sip_port, const std::vector<std::string>& names,
                                 const std::vector<std::uint32_t>& addresses);

// Every ISDN port record marked absent, then each board the device provider lists marked
// present under "1:<its number>:0", its record made with the E1 defaults when there is none.
// A board that cannot be handled (its number unreadable, a write refused) is passed over; a
// provider that cannot list its boards, or a mark that cannot be cleared, raises.
void refresh_isdn_port_presence(const reg_record& root);

// The start-up: the configuration root opened (created when missing), the first-run
// configuration over computer_names() and the context's interface addresses when
// media_configuration_exists says there is none, the presence marks refreshed, and the
// root's handler. What the store or the provider raise leaves it; what was written before
// the first-run configuration's commit stays.
std::unique_ptr<CScopeHandler> open_media_server_configuration(const console_context& context,
                                                               std::int32_t sip_port = default_sip_port);

} // namespace msc
