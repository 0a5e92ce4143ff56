// The downloaders: what turns the source of a prompt definition into its text and tells when
// the source last changed. The URL downloader reads prompt-store items (mr: URLs), files and
// web servers; the fake downloader takes the source for the data itself.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/PromptComposer/ComposerSettings.h"
#include "Components/PromptComposer/KELvoPromptAssembler.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>

namespace KELvo::PromptComposer {

using Platform::HRESULT;
using Platform::Variant;

class CURLDownloader final
    : public Platform::ComObject<CURLDownloader, Platform::DispatchImpl<IDownloader>,
                                 Platform::Via<Platform::IDispatch, IDownloader>, Platform::ISupportErrorInfo> {
public:
    CURLDownloader();

    // The data as text, read whole and decoded as UTF-8. While stopped every transfer fails
    // (and one in progress ends) with E_FAIL "Assertion failed - pStream".
    HRESULT Get(const Variant* pvSource, Variant* pvData) override;
    // The source's time as a DATE: the item's time for mr: URLs, the file's last write in local
    // time, an HTTP server's Last-Modified as it stands (0 when it sends none).
    HRESULT GetModificationTime(const Variant* pvSource, Variant* pvTime) override;
    HRESULT Stop() override;
    HRESULT Reset() override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock lock_;
    const ComposerSettings settings_;
    // The only state other threads touch: Stop sets it while a transfer may run.
    std::atomic<bool> abort_{false};
};

class CFakeDownloader final
    : public Platform::ComObject<CFakeDownloader, Platform::DispatchImpl<IDownloader>,
                                 Platform::Via<Platform::IDispatch, IDownloader>, Platform::ISupportErrorInfo> {
public:
    // A copy of the source.
    HRESULT Get(const Variant* pvSource, Variant* pvData) override;
    // The local time now, so the source always counts as changed.
    HRESULT GetModificationTime(const Variant* pvSource, Variant* pvTime) override;
    HRESULT Stop() override { return Platform::S_OK; }
    HRESULT Reset() override { return Platform::S_OK; }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock lock_;
};

} // namespace KELvo::PromptComposer
