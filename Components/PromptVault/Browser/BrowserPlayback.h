// The one sound device of the process that the browser objects, their dialogs and item
// lists play through: one starting playback ends what another started, as users of the
// browser expect from a single loudspeaker.
#pragma once
#include "Components/PromptVault/Browser/BrowserSession.h"
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Platform/Sound/WaveDevice.h"

namespace KELvo::PromptBrowser {

// GUI thread only, as every caller is.
Platform::Sound::WaveDevice& SharedDevice();

// Plays the session's current item in the language through the shared device, copied
// into the temporary file (made anew each time): with wait, returns when the sound ends
// and closes the device; without, returns at once and the device's notification reports
// the end. A failure returns its code with the thread's error information set.
HRESULT PlayItem(BrowserSession& session, std::int32_t language, PromptEditing::CTempFile& file, bool wait);

// Stops and closes the shared device, whoever opened it.
void StopSharedDevice();

} // namespace KELvo::PromptBrowser
