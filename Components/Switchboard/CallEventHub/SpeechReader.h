// Play items "tts://voice/text": the speech reader collects what the speech proxy
// synthesizes and hands it to the player; the proxy (its own class, so that it can be made
// through its class object like any other) drives the speech engine.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include "Platform/Com/ComPtr.h"

namespace KELvo {

// A new speech reader; fails with the speech cache's status when that cache failed.
Platform::ComPtr<IAudioReader> CreateSpeechReader();

// The proxy class's factory body (aggregation allowed).
Platform::HRESULT CreateTTSProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

// The audio is kept in blocks of this size, so that appending never moves it.
inline constexpr std::size_t cnBlobBufferSize = 32768;

} // namespace KELvo
