#pragma once
// The Via line of an outgoing request: the sender's Via prefix, then the branch.
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/writer.h"

namespace sip {

// "<via prefix>;branch=<branch>\r\n"; null without a sender, since a Via naming no
// transport and address would mislead the peer.
part_ref via_line(sender_ref through, text_arg branch);
// The same with a new branch (sip::new_branch), for a request sent once that no
// transaction will ever match again.
part_ref via_line(sender_ref through);

} // namespace sip
