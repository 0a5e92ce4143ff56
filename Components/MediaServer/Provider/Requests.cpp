#include "Components/MediaServer/Provider/Requests.h"

#include "Components/MediaServer/Provider/Trace.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"

namespace VoxcoreBridge {

using namespace Platform;

HRESULT SendRequest(const Tag& tag, std::uint32_t opcode, std::uint32_t param, std::uint32_t size,
                    const void* body)
{
    CommandPipeHeader request;
    request.tag = tag;
    request.opcode = opcode;
    request.param = param;
    request.size = size;
    CommandPipeHeader reply; // no reply data expected: capacity 0
    return CommandPipeClient::Instance().Transact(request, body, reply, nullptr);
}

namespace {

HRESULT SendRoute(const char* verb, std::uint32_t opcode, const Tag& source, const Tag& sink)
{
    if (const utils::log* trace = RpTrace()) {
        utils::log_line line;
        line.printf("%s %08x/%08x/%02x/%08x -> %08x/%08x/%02x/%08x", verb, source.device, source.card, source.type,
                    source.resource, sink.device, sink.card, sink.type, sink.resource);
        trace->write(line);
    }
    const Tag body[2] = {source, sink};
    return SendRequest(kSystemRouter, opcode, 0, sizeof body, body);
}

} // namespace

HRESULT Route(const Tag& source, const Tag& sink)
{
    return SendRoute("Route", kMakeConnection, source, sink);
}

HRESULT Unroute(const Tag& source, const Tag& sink)
{
    // The trace's word is the one its readers have always searched for.
    return SendRoute("Unoute", kBreakConnection, source, sink);
}

HRESULT AllocateMediaResource(const GUID& resourceClass, Tag& tag)
{
    std::uint32_t opcode = 0;
    if (resourceClass == KELvo::CLSID_StreamPlayer)
        opcode = kAllocatePlayer;
    else if (resourceClass == KELvo::CLSID_SignalDetector)
        opcode = kAllocateDetector;
    else if (resourceClass == KELvo::CLSID_StreamRecorder)
        opcode = kAllocateRecorder;
    else if (resourceClass == KELvo::CLSID_SignalGenerator)
        opcode = kAllocateGenerator;
    else
        return E_UNEXPECTED;
    CommandPipeHeader request;
    request.tag = kSystemAllocator;
    request.opcode = opcode;
    CommandPipeHeader reply;
    reply.size = sizeof tag;
    return CommandPipeClient::Instance().Transact(request, nullptr, reply, &tag);
}

HRESULT ReleaseMediaResource(const Tag& tag)
{
    std::uint32_t opcode = 0;
    switch (tag.type) {
    case kTagRecorder: opcode = kReleaseRecorder; break;
    case kTagPlayer: opcode = kReleasePlayer; break;
    case kTagDetector: opcode = kReleaseDetector; break;
    case kTagGenerator: opcode = kReleaseGenerator; break;
    default: return E_UNEXPECTED;
    }
    return SendRequest(kSystemAllocator, opcode, 0, sizeof tag, &tag);
}

} // namespace VoxcoreBridge
