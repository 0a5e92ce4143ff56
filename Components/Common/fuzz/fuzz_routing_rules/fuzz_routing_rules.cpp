// Reads any text as a router's rules and asks them for a transition: the reader must neither
// crash nor run without bound, no order entry may reach outside the rules, and what it reads
// must write back into a text that reads back to the same rules.
#include "Components/Common/StateArchive/RoutingRules.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo;
    const std::u16string text = FuzzText(data, size);

    CTextArchive archive(text);
    AA::CRouterData router;
    router.Deserialize(archive);
    for (const std::int32_t index : router.order)
        if (index < 0 || static_cast<std::size_t>(index) >= router.rules.size()) std::abort();

    AA::CRoutingCallData facts;
    facts.filled = true;
    facts.caller.number = u"5551";
    facts.lineName = u"Internal2";
    facts.minuteOfDay = 600;
    facts.callType = AA::kCallIncoming;
    const int transition = router.SelectTransition(facts);
    if (transition < 0 || static_cast<std::size_t>(transition) > router.rules.size()) std::abort();

    CTextArchive rewritten;
    router.Serialize(rewritten);
    // A string is written up to its first NUL and a date that names no day becomes 0, so
    // one round trip may change values; after it, writing what was read gives the same text.
    CTextArchive again(rewritten.Text());
    AA::CRouterData reread;
    reread.Deserialize(again);
    CTextArchive third;
    reread.Serialize(third);
    if (third.Text() != rewritten.Text()) std::abort();
    return 0;
}
