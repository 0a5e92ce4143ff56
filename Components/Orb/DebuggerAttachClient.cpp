#include "Components/Orb/DebuggerAttachClient.h"

#include "Platform/Com/ClassRegistry.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace KELvo::Orb {

namespace Sync = Platform::Sync;

namespace {

constexpr const char* kBlockName = "Global\\{119DFEB5-C324-494A-B4BF-E87F03C81BC5}";
constexpr const char* kRequestName = "Global\\{1DEA0687-4A95-4864-9632-5770FE3ED0DE}";
constexpr const char* kReplyName = "Global\\{65A9B2B0-CA7F-42B1-8E19-34ABA00F8487}";
constexpr const char* kPresenceName = "Global\\{34DC1A28-6E53-4A0D-BA88-D4C44DD6CACE}";
constexpr const char* kMutexName = "Global\\{E68E8EC7-759C-4892-A82A-FB9475DEF461}";
constexpr std::size_t kBlockSize = 32;

constexpr Platform::GUID CLSID_AutoDebugger = {0xB05DBB98, 0xCD3C, 0x47C2, {0xBD, 0xC7, 0x68, 0xF5, 0xD1, 0x0D, 0xD6, 0xA2}};

// The attached client of the process, set once; attaching is serialised.
std::atomic<CDebuggerAttachClient*> g_attached{nullptr};
std::mutex g_attachMutex;

// The block's words, read and written whole: the service is another process.
std::uint32_t Word(const Sync::SharedMemory& block, int i)
{
    return reinterpret_cast<volatile std::uint32_t*>(block.Data())[i];
}
void SetWord(const Sync::SharedMemory& block, int i, std::uint32_t value)
{
    reinterpret_cast<volatile std::uint32_t*>(block.Data())[i] = value;
}

HRESULT CreateDebuggingService()
{
    Platform::ComPtr<Platform::IUnknown> debugger;
    return Platform::CoCreateInstance(
        CLSID_AutoDebugger, nullptr,
        Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_LOCAL_SERVER | Platform::CLSCTX_REMOTE_SERVER,
        Platform::IID_IUnknown, debugger.PutVoid());
}

} // namespace

CDebuggerAttachClient::CDebuggerAttachClient(Sync::Clock& clock, DebuggerFactory createDebugger)
    : clock_(clock), createDebugger_(createDebugger ? std::move(createDebugger) : DebuggerFactory(CreateDebuggingService))
{
    ready_ = Platform::SUCCEEDED(Sync::SharedMemory::Create(kBlockName, kBlockSize, block_)) &&
             Platform::SUCCEEDED(Sync::Event::Create(false, false, kRequestName, request_)) &&
             Platform::SUCCEEDED(Sync::Event::Create(false, false, kReplyName, reply_)) &&
             Platform::SUCCEEDED(Sync::SharedMemory::Create(kPresenceName, 1, presence_)) &&
             Platform::SUCCEEDED(Sync::Mutex::Create(false, kMutexName, mutex_));
}

HRESULT CDebuggerAttachClient::IssueCommand(std::uint32_t code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3,
                                            std::uint32_t a4, std::uint32_t* out)
{
    if (!ready_) return Platform::E_UNEXPECTED;
    const Platform::DWORD taken = Sync::Wait(mutex_, Sync::INFINITE);
    if (taken != Sync::WAIT_OBJECT_0 && taken != Sync::WAIT_ABANDONED_0) return Platform::E_UNEXPECTED;
    HRESULT hr = Platform::E_UNEXPECTED;
    if (Word(block_, 0) == 0) {
        SetWord(block_, 1, static_cast<std::uint32_t>(getpid()));
        SetWord(block_, 3, a1);
        SetWord(block_, 4, a2);
        SetWord(block_, 5, a3);
        SetWord(block_, 6, a4);
        SetWord(block_, 2, static_cast<std::uint32_t>(Platform::E_UNEXPECTED));
        SetWord(block_, 0, code);
        request_.Set();
        if (Sync::Wait(reply_, kDebuggerReplyTimeoutMs, clock_) == Sync::WAIT_OBJECT_0) {
            if (out) *out = Word(block_, 7);
            hr = static_cast<HRESULT>(Word(block_, 2));
        } else {
            hr = RPC_E_TIMEOUT;
        }
    }
    mutex_.Release();
    return hr;
}

HRESULT CDebuggerAttachClient::Attach()
{
    auto already = [this] { return g_attached.load() == this ? Platform::S_FALSE : Platform::S_OK; };
    if (g_attached.load()) return already();
    std::lock_guard lock(g_attachMutex);
    if (g_attached.load()) return already();
    if (!debuggerCreated_) {
        if (const HRESULT hr = createDebugger_(); Platform::FAILED(hr)) {
            DebugStop("Expression failed: m_pDebugger.CoCreateInstance( KELvo::CLSID_AutoDebugger, 0, "
                      "(CLSCTX_INPROC_SERVER|CLSCTX_LOCAL_SERVER|CLSCTX_REMOTE_SERVER) )");
            return hr;
        }
        debuggerCreated_ = true;
    }
    if (const HRESULT hr = IssueCommand(ADC_ATTACH); Platform::FAILED(hr)) {
        DebugStop("Expression failed: _issue_command( KELvo::AutoDebugger::ADC_ATTACH )");
        return hr;
    }
    g_attached = this;
    return Platform::S_OK;
}

HRESULT CDebuggerAttachClient::SetBreakpoint(std::uintptr_t address, std::uint32_t size, std::int32_t* id,
                                             bool readAccess)
{
    *id = -1;
    if (g_attached.load() != this) return Platform::S_FALSE;
    if (++breakpoints_ > kMaxBreakpoints) {
        --breakpoints_;
        return Platform::S_FALSE;
    }
    std::uint32_t out = 0;
    const HRESULT hr = IssueCommand(ADC_SET_BREAKPOINT, 1, static_cast<std::uint32_t>(address), size,
                                    readAccess ? 0x1 : 0x2, &out);
    if (Platform::FAILED(hr)) {
        --breakpoints_;
        DebugStop("Expression failed: hr = _issue_command( KELvo::AutoDebugger::ADC_SET_BREAKPOINT, 1, "
                  "(ULONG_PTR)pLoc, dwSize, bReadAccess ? 0x00000001 : 0x00000002, &rID )");
        return hr;
    }
    *id = static_cast<std::int32_t>(out);
    return hr;
}

HRESULT CDebuggerAttachClient::RemoveBreakpoint(std::int32_t id)
{
    if (id == -1) return Platform::S_OK;
    if (g_attached.load() != this) return Platform::S_FALSE;
    const HRESULT hr = IssueCommand(ADC_REMOVE_BREAKPOINT, static_cast<std::uint32_t>(id));
    if (Platform::SUCCEEDED(hr))
        --breakpoints_;
    else
        DebugStop("Expression failed: hr = _issue_command( KELvo::AutoDebugger::ADC_REMOVE_BREAKPOINT, id )");
    return hr;
}

void CDebuggerAttachClient::DebugStop(std::string_view text)
{
    std::cerr << "KELvo Debugging: " << text << std::endl;
}

} // namespace KELvo::Orb
