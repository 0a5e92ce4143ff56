// The items of a play request and the readers that turn them into telephone audio: wave
// files of the player's own format read as they are, other audio files through the
// general reader, "tts://voice/text" through the speech reader, and any other scheme
// through the player plug-in the settings name for it. The queue opens the readers in
// order on a pool thread, ahead of the player that takes them with Next.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/MediaType.h"

namespace KELvo {

// A new, empty queue.
Platform::ComPtr<IPlayQueue> CreatePlayQueue();

// The readers, made directly (the queue makes them by the item's name).
Platform::ComPtr<IAudioReader> CreateWaveFileReader();
Platform::ComPtr<IAudioReader> CreateMediaFileReader();

// The format every reader delivers: PCM, 8000 samples a second, 16 bits, mono.
inline constexpr Platform::WAVEFORMATEX kPlayFormat{1, 1, 8000, 16000, 2, 16, 0};

inline constexpr const char16_t* kPlayerPluginsKey =
    u"Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\MediaSources\\Players";

} // namespace KELvo
