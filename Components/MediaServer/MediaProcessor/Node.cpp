/*
 * Gives nodes their ids and carries their requests and events. A request sets a bit in
 * m_asyncFlags and posts the node to the topology; onReconfig later finds the bits that differ
 * from m_syncFlags, acts on them and brings m_syncFlags level. Events go out through sendEvent
 * with the node's cookie.
 */
#include "Components/MediaServer/MediaProcessor/Node.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"

namespace {
std::atomic<std::uint32_t> nodeIds{0};

// Indexed by the low byte of an event code, so the order must match the event constants.
const char* const kEventNames[] = {
    "CONNECTION_CONNECTED", "CONNECTION_DISCONNECTED", "RESOURCE_RECONFIGURED", "RESOURCE_FAILURE",
    "RESOURCE_COMPLETED", "RESOURCE_CANCELLED", "RESOURCE_SHUTDOWN", "DTMF_START", "DTMF_FINISH",
};
} // namespace

CNode::CNode() : m_id(nodeIds.fetch_add(1) + 1) {}

const char* CNode::eventName(std::uint32_t code)
{
    const std::uint32_t t = code & 0xFF;
    MP_ASSERT(t < sizeof kEventNames / sizeof kEventNames[0],
              "FAILURE: ASSERT(t < sizeof name / sizeof name[0]) at .\\MediaProcessor:", 215);
    return kEventNames[t];
}

// fetch_or returns the flags as they were, so of several threads asking at once just one gets
// true.
bool CNode::requestFlag(std::uint32_t bit, const char* secondText)
{
    const std::uint32_t before = m_asyncFlags.fetch_or(bit);
    if ((before & bit) == 0)
        return true;
    // The host reaches a second request from its provider's requests: logged, not fatal.
    CLogMessage("") << "ERROR. " << secondText << *this << " ";
    return false;
}

std::uint32_t CNode::takeChangedFlags()
{
    // Flags 5 against 1 give 4, and m_syncFlags becomes 5. A bit set after this load stays
    // different and is reported by the next call.
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    m_syncFlags ^= changed;
    return changed;
}

void CNode::Shutdown()
{
    MP_TRACE(mpl_notification, "CNode::Shutdown")
        << *this << " " << "Shutdown  flags(async/sync):" << mp_hex << m_asyncFlags.load() << "/" << m_syncFlags
        << mp_dec;
    if (requestFlag(kShutdownBit, "Second SHUTDOWN on "))
        reconfigure();
}

void CNode::onReconfig()
{
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    if (changed & kShutdownBit)
        sendEvent(RESOURCE_SHUTDOWN);
    m_syncFlags ^= changed;
}

int CNode::reconfigure() { return CMediaProcessor::instance().topology().postReconfigure(this); }

void CNode::sendEvent(std::uint32_t code)
{
    // Looked up even when logging is off, so an unknown code is caught either way. For DTMF events
    // the top byte is the digit: 0x35 prints as 5.
    const char* event = eventName(code);
    if (MPLogOn(mpl_notification)) {
        CLogMessage message("CNode::sendEvent");
        message << *this << " " << event;
        if ((code & 0xFF) == DTMF_START || (code & 0xFF) == DTMF_FINISH)
            message << static_cast<char>(code >> 24);
        message << " " << mp_hex << cookie() << mp_dec;
    }
    CMediaProcessor::postNotification({code, cookie()});
}
