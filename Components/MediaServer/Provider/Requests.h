#pragma once
// The requests the provider's resource objects make of the media service: a generic
// request, routing audio between two of its objects, and allocating and releasing its
// dynamic resources. Each is one blocking transaction on the command pipe, made on a fiber;
// its result is the service's result code.
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Platform/Com/Guid.h"

namespace VoxcoreBridge {

inline constexpr Tag kSystemRouter{0xFFFFFFFFu, 0xFFFFFFFFu, 23, 0};
inline constexpr Tag kSystemAllocator{0xFFFFFFFFu, 0xFFFFFFFFu, 24, 0};

enum TagType : std::uint32_t {
    kTagRecorder = 17,
    kTagPlayer = 18,
    kTagDetector = 19,
    kTagGenerator = 20,
    kTagRouter = 23,
    kTagAllocator = 24,
    kTagSipController = 25,
    kTagCall = 26,
    kTagChannel = 27,
};

enum RequestOpcode : std::uint32_t {
    kMakeConnection = 0x20000,
    kBreakConnection = 0x20001,
    kAllocateRecorder = 0x30000,
    kReleaseRecorder = 0x30001,
    kAllocatePlayer = 0x30002,
    kReleasePlayer = 0x30003,
    kAllocateDetector = 0x30004,
    kReleaseDetector = 0x30005,
    kAllocateGenerator = 0x30006,
    kReleaseGenerator = 0x30007,
};

// Sends {tag, opcode, param, size body bytes}, expecting no reply data; the reply's param.
HRESULT SendRequest(const Tag& tag, std::uint32_t opcode, std::uint32_t param, std::uint32_t size,
                    const void* body);

// Makes and breaks the route of the source's audio output to the sink's input.
HRESULT Route(const Tag& source, const Tag& sink);
HRESULT Unroute(const Tag& source, const Tag& sink);

// Allocates a player, recorder, detector or generator (by its resource class) and stores
// the bytes of its tag the reply carried. E_UNEXPECTED for any other class, sending nothing.
HRESULT AllocateMediaResource(const Platform::GUID& resourceClass, Tag& tag);
// Releases the dynamic resource of the tag. E_UNEXPECTED for a tag of another type.
HRESULT ReleaseMediaResource(const Tag& tag);

} // namespace VoxcoreBridge
