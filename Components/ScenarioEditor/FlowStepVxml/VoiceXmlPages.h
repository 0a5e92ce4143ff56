// The views of the VoiceXML action: its pictures and pages (FlowStep/ScriptFilePages.h), with
// the help topics of this module. The module installs them when it starts; the pages' tests
// install them themselves.
#pragma once

namespace KELvo::Vxml {

// A second call changes nothing.
void InstallVoiceXmlPages();

} // namespace KELvo::Vxml
