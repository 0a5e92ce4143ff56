// Small pieces the scenario editor's model shares: the guard that keeps one change of the
// configuration toolkit connection together, the text hash action nodes make their help
// context from, and that help context itself.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <string_view>

namespace KELvo::ScenarioEditor {

using Platform::ComPtr;
using Platform::HRESULT;

// One update of the toolkit connection: made, it holds the update lock (waiting up to a
// minute for it) over a refreshed connection; left without a successful Commit, it rolls
// the connection back. A failing lock or refresh raises, and no guard is made.
class ToolkitUpdateTransaction {
public:
    static constexpr std::int32_t kLockWaitMs = 60000;

    explicit ToolkitUpdateTransaction(ICtkConnection* connection);
    // Rolls back unless committed. A failing rollback raises its HRESULT, except while
    // another error is already leaving the scope: then it is written to the event log and
    // the first error goes on.
    ~ToolkitUpdateTransaction() noexcept(false);
    ToolkitUpdateTransaction(const ToolkitUpdateTransaction&) = delete;
    ToolkitUpdateTransaction& operator=(const ToolkitUpdateTransaction&) = delete;

    // CommitTransaction's result; only success marks the guard committed.
    HRESULT Commit();
    bool Committed() const { return m_committed; }

private:
    ComPtr<ICtkConnection> m_connection;
    bool m_committed = false;
    int m_uncaught;
};

// The one-at-a-time hash of the text's 16-bit units; 0 for the empty text.
std::uint32_t TextHash(std::u16string_view text);
// (TextHash(ServiceBlockURL) AND 0x3FFFFFFF) OR 0x40000000; 0 when the URL cannot be read.
std::uint32_t HelpContextOf(IFlowStep* state);

} // namespace KELvo::ScenarioEditor
