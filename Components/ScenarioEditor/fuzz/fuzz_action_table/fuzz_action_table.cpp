// Reads any text as a scenario's engine text: the reader must neither crash nor reserve or
// run beyond what the text holds, a table read writes back into a text that reads back to
// the same table, and the delete rules never leave a transition to a missing action that
// was not missing before.
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Testing/FuzzText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo::ScenarioEditor;
    ActionTable table;
    LoadEngineText(table, FuzzText(data, size));
    if (table.Records().size() > size) std::abort();

    // A string is written up to its first NUL, so one round trip may shorten values; after
    // it, writing what was read gives the very same text.
    const std::u16string once = EngineTextOf(table);
    ActionTable reread;
    LoadEngineText(reread, once);
    const std::u16string twice = EngineTextOf(reread);
    ActionTable third;
    LoadEngineText(third, twice);
    if (EngineTextOf(third) != twice) std::abort();

    auto dangling = [](const ActionTable& t) {
        std::size_t n = 0;
        for (const auto& [id, record] : t.Records())
            for (const std::int32_t target : record.transitions)
                if (target != -1 && !t.Records().count(target)) ++n;
        return n;
    };
    const std::size_t before = dangling(third);
    std::vector<std::int32_t> ids;
    for (const auto& [id, record] : third.Records()) ids.push_back(id);
    for (const std::int32_t id : ids) third.Delete(id);
    if (dangling(third) > before) std::abort();
    return 0;
}
