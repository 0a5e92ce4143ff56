// The VoiceXML action: hands the call to a VoiceXML document and leaves by the value the
// document returns (ReturnValueState.h). Its Data is the return-value list and the path of
// the document.
#pragma once
#include "Components/ScenarioEditor/FlowStep/ReturnValueState.h"
#include "Components/ScenarioEditor/FlowStepVxml/FlowStepVxml.h"

namespace KELvo::Vxml {

using Platform::Bstr;

class CAAVoiceXML final : public FlowStep::CReturnValueState<CAAVoiceXML> {
public:
    static constexpr int kGeneralDialogId = 209;
    static constexpr int kReturnDialogId = 210;

    unsigned ActionNameId() const override;
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{31F332EE-391A-4c03-9B63-05D8A6964259}"); }
    Bstr SaveData() override { return WriteValues({{u"VoiceXMLFile", VoiceXMLFile}}); }
    void LoadData(const Bstr& data) override { ReadValues(data, {&VoiceXMLFile}); }
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    // What the action page shows and changes.
    Bstr PathOf() const { return VoiceXMLFile; }
    Bstr ArgumentsOf() const { return Bstr(); }
    void SetPath(const Bstr& path, const Bstr&) { VoiceXMLFile = path; }

    Bstr VoiceXMLFile;
};

} // namespace KELvo::Vxml
