/*
 * Scores an agent for a queue by a configured skill level. Initialize parses the settings text
 * into a table from login name to signed level, and GetPriority looks up the session's agent there
 * and adds a tiny term for the time in its state. Until Initialize has succeeded the table is
 * empty and every agent counts as level 0. Exceptions raised inside ComBoundary reach the caller
 * as result codes.
 */
#include "Components/Acd/Algorithms/SkillBased/SkillRouter/SkillBased.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <cwchar>
#include <vector>

namespace KELvo::Acd {

namespace {

using Platform::HRESULT;

constexpr unsigned kDisplayNameString = 2;
// The double nearest to 1/864000: a tenth of a second in days, the default algorithm's tie.
constexpr double kTieUnit = 1.1574074074074074e-6;

} // namespace

double ReadSkillLevel(std::u16string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char16_t c : text) {
        // A number is ASCII; any other character only ends it, so it need not be decoded.
        wide.push_back(c < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD');
    }
    // Without an end pointer, trailing characters go unnoticed: "12.5x" gives 12.5 and "x" gives
    // 0.
    return std::wcstod(wide.c_str(), nullptr);
}

void ReadSkillsConfiguration(std::u16string_view text, SkillTable& table)
{
    table.clear();
    CXmlReader reader(text);
    CXmlAttributes root;
    if (!reader.ReadStartTag(root, CXmlReader::TAG_EXPECT_NAME, u"SkillsConfiguration"))
        return;
    std::u16string rule;
    root.GetString(u"Rule", rule);
    // Negation gives the lower level the higher priority: levels 3 and 7 become -3 and -7. Any
    // other rule text selects the most skilled agent.
    const double sign = rule == u"ChooseLeastSkilledAgent" ? -1.0 : 1.0;
    // The last element of a login name wins; levels are read once the text is known good.
    std::map<std::u16string, std::u16string> levels;
    // A root written as an empty element has neither children nor an end tag to read.
    if (root.HasContent()) {
        for (;;) {
            const int kind = reader.PeekNodeType();
            // The end of the text also leaves the loop, so that the ReadEndTag below is what meets
            // a missing end tag.
            if (kind == CXmlReader::NODE_END_TAG || kind == CXmlReader::NODE_END)
                break;
            if (kind != CXmlReader::NODE_START_TAG) {
                reader.SkipNode(kind);
                continue;
            }
            CXmlAttributes child;
            reader.ReadStartTag(child, CXmlReader::TAG_REQUIRED);
            if (child.Name() == u"Agent") {
                std::u16string login, level;
                child.GetString(u"LoginName", login);
                child.GetString(u"SkillLevel", level);
                levels[login] = std::move(level);
            }
            // Runs for elements of other names too, so that each child is closed before the next
            // node is examined.
            reader.ReadEndTag(child);
        }
        reader.ReadEndTag(root);
    }
    SkillTable filled;
    for (const auto& [login, level] : levels)
        filled.emplace(login, ReadSkillLevel(level) * sign);
    // The table is replaced only after the whole text has been read, so it never holds part of a
    // configuration.
    table = std::move(filled);
}

HRESULT CSkillBased::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::ComBoundary([&] { return Make()->QueryInterface(riid, ppv); });
}

HRESULT CSkillBased::get_AlgorithmID(Platform::Bstr* id)
{
    if (!id) return Platform::E_INVALIDARG;
    *id = Platform::Bstr(kSkillBasedAlgorithmId);
    return Platform::S_OK;
}

HRESULT CSkillBased::get_DisplayName(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = LoadModuleString(kDisplayNameString);
    return Platform::S_OK;
}

HRESULT CSkillBased::GetPriority(IACDAgentSession* session, IACDCustomerSession*, double* priority)
{
    if (!session || !priority) return Platform::E_INVALIDARG;
    *priority = 0.0;
    return Platform::ComBoundary([&] {
        Platform::ComPtr<IACDAgent> agent;
        CheckComResult(session->get_AgentInfo(agent.Put()));
        if (!agent) ThrowComError(Platform::E_POINTER);
        Platform::Bstr login;
        CheckComResult(agent->get_LoginName(&login));
        const auto it = table_.find(std::u16string(login.View()));
        // An agent who is not listed gets 0, which under the least-skilled rule ranks above every
        // agent listed with a positive level.
        const double skill = it == table_.end() ? 0.0 : it->second;
        std::int32_t seconds = 0;
        CheckComResult(session->get_LastStateDuration(&seconds));
        // Grows with the time but stays below kTieUnit: 1 second gives 0, 2 give half of it and 10
        // give nine tenths. It therefore separates equal levels without outweighing an ordinary
        // difference in skill. Zero is handled apart because of the division.
        const double tie = seconds == 0 ? 0.0 : (1.0 - 1.0 / seconds) * kTieUnit;
        *priority = skill + tie;
        return Platform::S_OK;
    });
}

HRESULT CSkillBased::Initialize(const Platform::Bstr& settings)
{
    return Platform::ComBoundary([&] {
        try {
            ReadSkillsConfiguration(settings.View(), table_);
        } catch (...) {
            // A text that fails leaves no agent of the previous configuration behind.
            table_.clear();
            // Rethrown so that ComBoundary still reports the failure to the caller.
            throw;
        }
        return Platform::S_OK;
    });
}

HRESULT CSkillBased::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAlgorithm || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Acd
