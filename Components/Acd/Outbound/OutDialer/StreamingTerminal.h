// Media streaming terminals on a call's streams, as answer detection listens through them:
// one made and selected on the first stream of a direction with the call audio format and
// the buffers asked for, taken off again, and the samples its buffers back. Failures raise
// ComError.
#pragma once
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Telephony/Client.h"

#include <cstdint>
#include <vector>

namespace KELvo::Outbound {

// A new media streaming terminal of the call's address, audio in the call audio format,
// bufferCount buffers of bufferSize bytes (aligned on 2, no prefix) that it allocates
// itself, selected on the first stream of the direction. False when the call has no stream
// of that direction.
bool SelectStreamingTerminal(Platform::Telephony::ITCallInfo* call, Platform::Telephony::TERMINAL_DIRECTION direction,
                             Platform::ComPtr<Platform::Telephony::ITTerminal>& terminal,
                             Platform::ComPtr<Platform::Telephony::ITStream>& stream, std::uint32_t bufferSize,
                             std::uint32_t bufferCount);

// The terminal taken off every stream of the direction (a stream that does not hold it is
// passed over).
void UnselectStreamingTerminal(Platform::Telephony::ITCallInfo* call, Platform::Telephony::TERMINAL_DIRECTION direction,
                               Platform::Telephony::ITTerminal* terminal);

// One sample of the terminal's media stream for each of its buffers, appended.
void AllocateSamples(Platform::IUnknown* terminal, std::vector<Platform::ComPtr<Platform::IStreamSample>>& samples);

} // namespace KELvo::Outbound
