/*
 * Plays the session's current item by copying its stream into a temporary file and opening that
 * file on the process's one device; the failures thrown on the way meet in a single catch, which
 * turns them into a result code with error information.
 */
#include "Components/PromptVault/Browser/BrowserPlayback.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::PromptBrowser {

using namespace Platform;

Sound::WaveDevice& SharedDevice()
{
    static Sound::WaveDevice device;
    return device;
}

HRESULT PlayItem(BrowserSession& session, std::int32_t language, PromptEditing::CTempFile& file, bool wait)
{
    try {
        Sound::WaveDevice& device = SharedDevice();
        // Closed before the file is made anew, since the device may still have the previous copy
        // open.
        device.Close();
        ComPtr<IStream> stream;
        HRESULT hr = session.GetItemStream(language, stream.Put());
        if (FAILED(hr)) ThrowComError(hr);
        if (!file.Recreate()) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_TempFile.Recreate()");
        PromptEditing::MakeWritable(file.GetPathFile());
        hr = PromptEditing::CopyStreamToFile(stream.Get(), file.GetPathFile());
        if (FAILED(hr)) ThrowComError(hr);
        if (!device.Open(file.GetPathFile()))
            ThrowComErrorDescription(E_FAIL,
                                     "Assertion failed - SharedDevice().Open(file.GetPathFile())");
        // The play request's own outcome is the device's notification's to report.
        device.Play(0, 0, !wait, wait);
        // A waited play is over by now and the device can be released. Closing after an
        // asynchronous start would cut the sound off.
        if (wait) device.Close();
        return S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

void StopSharedDevice()
{
    SharedDevice().Stop();
    SharedDevice().Close();
}

} // namespace KELvo::PromptBrowser
