// A stream over bytes in memory, as console documents and property bags hand a snap-in's
// state around: it grows as it is written, and its clones share the bytes (each keeping a
// position of its own).
#pragma once
#include "Platform/Com/Stream.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Platform {

// A read-write stream holding a copy of `initial`, positioned at its start.
HRESULT CreateMemoryStream(std::span<const std::uint8_t> initial, IStream** stream);
ComPtr<IStream> MakeMemoryStream(std::span<const std::uint8_t> initial = {});

// Every byte of a stream, read from its start; the stream's position is left where it
// was. Works on any stream that can seek.
HRESULT ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>* bytes);

} // namespace Platform
