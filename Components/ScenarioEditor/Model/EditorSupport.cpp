/*
 * Rolls back a toolkit update that was not committed, and turns a service block URL into a help
 * context number. The guard notes at its start how many exceptions are in flight, which lets its
 * destructor choose between raising and logging a failed rollback.
 */
#include "Components/ScenarioEditor/Model/EditorSupport.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Model/ScenarioModelStrings.h"
#include "Platform/EventLog/EventLog.h"

#include <exception>
#include <string>

namespace KELvo::ScenarioEditor {

namespace {
constexpr char kEventSource[] = "Kelvo Scenario Editor";

std::string HexOf(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}
} // namespace

ToolkitUpdateTransaction::ToolkitUpdateTransaction(ICtkConnection* connection)
    : m_connection(connection), m_uncaught(std::uncaught_exceptions())
{
    if (!m_connection) ThrowComError(Platform::E_POINTER);
    CheckComResult(m_connection->LockUpdate(kLockWaitMs));
    CheckComResult(m_connection->Refresh());
}

ToolkitUpdateTransaction::~ToolkitUpdateTransaction() noexcept(false)
{
    if (m_committed) return;
    const HRESULT hr = m_connection->RollbackTransaction();
    if (Platform::SUCCEEDED(hr)) return;
    // Compared with the count at construction, not with zero: a guard made by cleanup code that
    // runs during unwinding can still raise its own failure.
    if (std::uncaught_exceptions() > m_uncaught) {
        // Raising now would end the process; the error already leaving is the one the
        // caller must hear, so this one goes to the log.
        Bstr description;
        Platform::ComPtr<Platform::IErrorInfo> info;
        if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) info->GetDescription(&description);
        Platform::EventLog::ReportEvent(kEventSource, 0, MSG_SE_ROLLBACK_FAILED, {HexOf(hr), description.Utf8()});
        return;
    }
    ThrowComErrorInfo(hr);
}

HRESULT ToolkitUpdateTransaction::Commit()
{
    const HRESULT hr = m_connection->CommitTransaction();
    // After a failed commit the flag stays false, so the destructor still rolls back.
    m_committed = Platform::SUCCEEDED(hr);
    return hr;
}

std::uint32_t TextHash(std::u16string_view text)
{
    std::uint32_t h = 0;
    for (const char16_t c : text) {
        // The products stand for shift-and-add steps: h * 1025 is h + (h << 10), and below 9 and
        // 32769 do the same for shifts by 3 and 15. Unsigned overflow wraps, as the hash needs.
        h = (h + c) * 1025u;
        h ^= h >> 6;
    }
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return h;
}

std::uint32_t HelpContextOf(IFlowStep* state)
{
    if (!state) return 0;
    Bstr url;
    if (Platform::FAILED(state->get_ServiceBlockURL(&url))) return 0;
    // Clears the top two bits and sets bit 30, so a hash of 0xC0000001 gives 0x40000001. The
    // result is thus never the 0 that reports an unreadable URL.
    return (TextHash(url.View()) & 0x3FFFFFFFu) | 0x40000000u;
}

} // namespace KELvo::ScenarioEditor
