// The skill-based agent-selection algorithm: a queue's settings list agents by login name with
// a skill level and say whether the most or the least skilled agent is wanted; the priority is
// the level (negated for the least skilled) plus the tie term of the time in the state.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <map>
#include <string>
#include <string_view>

namespace KELvo::Acd {

inline constexpr char16_t kSkillBasedAlgorithmId[] = u"{1CA02AFA-B34C-48FA-BBAB-47C1924DE39E}";

// Login name (case-sensitive, by UTF-16 code units) to effective skill level.
using SkillTable = std::map<std::u16string, double>;

// Reads a skills configuration into the table (emptied first). No element leaves it empty;
// another first element, a missing attribute or malformed text raises the reader's E_FAIL and
// leaves the table empty.
void ReadSkillsConfiguration(std::u16string_view text, SkillTable& table);

// A skill level as the C library's wcstod reads it: leading blanks, sign, fraction and
// exponent; reading stops at the first character that does not fit; no number is 0.
double ReadSkillLevel(std::u16string_view text);

class CSkillBased final
    : public Platform::ComObject<CSkillBased, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    Platform::HRESULT get_AlgorithmID(Platform::Bstr* id) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority) override;
    Platform::HRESULT Initialize(const Platform::Bstr& settings) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    const SkillTable& Skills() const { return table_; }

private:
    CModuleLock moduleLock_;
    SkillTable table_;
};

} // namespace KELvo::Acd
