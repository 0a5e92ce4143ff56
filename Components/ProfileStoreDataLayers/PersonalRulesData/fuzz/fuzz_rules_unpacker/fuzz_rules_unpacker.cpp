// Reads arbitrary text as a user's stored rules. Reading must end (at the text's end or at
// the first field it cannot read), and whatever was read must pack to a text that reads
// back completely and packs to the same text again.
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Packer.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"
#include "Testing/FuzzStateRoot.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

using namespace KELvo::PersonalRules;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = FuzzText(data, size);
    CRuleSet rules;
    const UnpackOutcome outcome = CProfileStorePacker(text).Unpack(rules);
    if (outcome.faultAt && *outcome.faultAt > text.size()) std::abort();

    CProfileStorePacker packer;
    packer.Pack(rules);
    const Platform::Bstr packed = packer.GetText();
    CRuleSet again;
    if (!CProfileStorePacker(packed.View()).Unpack(again).Complete()) std::abort(); // everything written reads
    CProfileStorePacker repacker;
    repacker.Pack(again);
    if (!(repacker.GetText() == packed)) std::abort();
    return 0;
}
