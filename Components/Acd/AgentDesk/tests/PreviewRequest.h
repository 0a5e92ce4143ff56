// The outbound module's preview of a request, made on a distribution of the end-to-end
// cases as the outbound request handler makes it, with the case as its owner: the owner's
// decisions (the ones the handler would carry out) are written down. In a file of its own:
// the outbound module's headers cannot meet the call-center fixture's.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <memory>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

class PreviewRequest {
public:
    // Shows the distribution's request to its agent; the time-out is far off (600 s).
    // Throws what the preview raised.
    explicit PreviewRequest(IACDDistribution* distribution);
    // A preview still showing is cancelled.
    ~PreviewRequest();
    PreviewRequest(const PreviewRequest&) = delete;
    PreviewRequest& operator=(const PreviewRequest&) = delete;

    // The owner's decisions so far: "Dial", "DialLater", "DoNotDial", "PreviewTimeout",
    // "PreviewIgnored".
    std::vector<std::string> Decisions() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace KELvo::Acd::Desk::Tests
