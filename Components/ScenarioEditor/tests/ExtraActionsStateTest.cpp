// The record, PIN, mark-for-recording, VoiceXML and script actions in a scenario's engine text:
// the Data each state writes goes into its action's record, through the saved text and back
// into a fresh state of its class, which writes the same Data again, byte for byte.
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::Bstr;

// Works through the interface, so one helper serves the five state classes.
Bstr DataOf(IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(ExtraActionsInTheEngineText, KeepTheirDataByteForByte)
{
    auto record = FlowStep2::CAARecord::Make();
    record->Greeting = Bstr(u"Voice\\leave");
    // The text contains the separator of the format. A reader that split at each bar instead of
    // going by the stored length would cut it after "message".
    record->Recording = Bstr(u"Voice\\message|1");
    record->StopKeys = Bstr(u"*#");
    record->Length = 120;
    record->Confirm = record->SaveDisc = true;
    auto pin = FlowStep2::CAAAuthPIN::Make();
    pin->Attempts = 5;
    // A list whose length is up to the user, as are the return values further down; the entries
    // must come back in number and content for the Data to match.
    pin->Users = {Bstr(u"{00000000-0000-0000-0000-00000000000A}"), Bstr(u"{00000000-0000-0000-0000-00000000000B}")};
    auto mark = FlowStep2::CMarkForRecord::Make();
    mark->RecordExternal = true;
    auto vxml = Vxml::CAAVoiceXML::Make();
    vxml->returnValues = {1, 65535, 0};
    vxml->VoiceXMLFile = Bstr(u"/srv/ivr/menu.vxml");
    auto script = Script::CAAScripting::Make();
    script->returnValues = {2, 1};
    script->ScriptFile = Bstr(u"/srv/ivr/answer.js");
    script->Arguments = Bstr(u"a|b c");

    // state is a borrowed pointer, kept valid by the smart pointers above until the test ends.
    // fresh makes an empty state of the same class to read the Data back.
    struct Row {
        IFlowStep* state;
        std::function<Platform::ComPtr<IFlowStep>()> fresh;
    };
    const Row rows[] = {
        {record.Get(), [] { return Platform::ComPtr<IFlowStep>(FlowStep2::CAARecord::Make()); }},
        {pin.Get(), [] { return Platform::ComPtr<IFlowStep>(FlowStep2::CAAAuthPIN::Make()); }},
        {mark.Get(), [] { return Platform::ComPtr<IFlowStep>(FlowStep2::CMarkForRecord::Make()); }},
        {vxml.Get(), [] { return Platform::ComPtr<IFlowStep>(Vxml::CAAVoiceXML::Make()); }},
        {script.Get(), [] { return Platform::ComPtr<IFlowStep>(Script::CAAScripting::Make()); }},
    };
    ActionTable table;
    std::vector<std::int32_t> ids;
    for (const Row& row : rows) {
        ActionRecord action;
        Bstr url;
        row.state->get_ServiceBlockURL(&url);
        action.serviceBlockUrl = std::u16string(url.View());
        const Bstr data = DataOf(row.state);
        // The record parses the Data into its own values here and does not just keep the string,
        // so the later comparison also covers how it writes them out.
        CTextArchive archive(data.View());
        action.data.Load(archive);
        // ids stays parallel to rows: entry i is the number the table gave to the action of row i.
        ids.push_back(table.Add(action));
    }
    ActionTable loaded;
    // A second, empty table reads the text, so nothing found in it can come from the first one.
    LoadEngineText(loaded, EngineTextOf(table));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // Looked up by the first table's number, which must therefore survive the saved text as
        // well.
        const ActionRecord* back = loaded.Lookup(ids[i]);
        ASSERT_NE(back, nullptr);
        CTextArchive archive;
        back->data.Save(archive);
        Bstr text;
        archive.GetText(&text);
        auto fresh = rows[i].fresh();
        ASSERT_EQ(fresh->put_Data(text), Platform::S_OK);
        // Two separate checks. This one proves that a new state understood the Data; the next
        // compares the text before any state has read it, and so catches a lost value that the
        // state's own default would hide.
        EXPECT_EQ(DataOf(fresh.Get()), DataOf(rows[i].state)) << i;
        EXPECT_EQ(text, DataOf(rows[i].state)) << i;
    }
}

} // namespace
} // namespace KELvo::ScenarioEditor
