// The media mode of the SIP test peer: what its calls do with SDP. A call the peer answers
// takes the INVITE's offer and answers with the description of a session made from it; a
// call the peer places offers a session of its own and takes the 2xx's answer; a session
// ends with its call. Calls are named by a key that stays the same for the call's life.
// Everything is called on the main clause queue.
#pragma once
#include <string>

namespace Testing {

class SipPeerMedia {
public:
    virtual ~SipPeerMedia() = default;
    // The answer to the offer for the call; empty when the offer cannot be met (the INVITE
    // is then answered 488).
    virtual std::string Answer(const void* call, const std::string& offer) = 0;
    // An offer for an INVITE of the peer's own; offers are matched to answers in the order
    // they were made.
    virtual std::string Offer() = 0;
    // The far end's answer, in the 2xx that made the call.
    virtual void Answered(const void* call, const std::string& answer) = 0;
    virtual void Ended(const void* call) = 0;
};

} // namespace Testing
