/*
 * Turns the engine's capability and call records into key and value rows for the list views, and
 * translates a few numeric codes to text and back. CapabilityRows and CallRecordRows fix the order
 * of the rows, and format fields through the small helpers at the top. Nothing here calls the
 * engine: names and Guids behind references come in through CallReferences. Codes without a text
 * still give a row, with a placeholder, a number or an empty value.
 */
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"

#include <cstdio>

namespace KELvo::SwitchboardViewer {

namespace {

// Copies char by char, which is right for ASCII alone; it is given the output of to_string and
// snprintf.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::u16string Number(std::int64_t value) { return Wide(std::to_string(value)); }
std::u16string Hex(std::int32_t value)
{
    char text[16];
    // The cast prints a negative value as its 32-bit pattern: -1 gives "0xFFFFFFFF", ten
    // characters, which fits the buffer. 26 gives "0x1A".
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return Wide(text);
}
std::u16string Text(const Platform::Bstr& text) { return std::u16string(text.View()); }

} // namespace

Rows CapabilityRows(const SwitchboardLineCapabilities& c)
{
    const auto& g = c.GenerateTonesCapabilities;
    const auto& m = c.MonitorTonesCapabilities;
    // The two nested tone records share field names such as lDigitModes, so their keys carry the
    // prefix "Generate." or "Monitor.".
    return {
        {u"lMaxNumActiveCalls", Number(c.lMaxNumActiveCalls)},
        {u"lMaxNumOnHoldCalls", Number(c.lMaxNumOnHoldCalls)},
        {u"lMaxNumOnHoldPendingCalls", Number(c.lMaxNumOnHoldPendingCalls)},
        {u"lMaxNumConference", Number(c.lMaxNumConference)},
        {u"lOperations", Hex(c.lOperations)},
        {u"AnswerMode", Number(static_cast<std::int32_t>(c.AnswerMode))},
        {u"lRingPatterns", Number(c.lRingPatterns)},
        {u"lMediaTypes", Number(c.lMediaTypes)},
        {u"Generate.lDigitModes", Number(g.lDigitModes)},
        {u"Generate.lMaxNumOfCustomTones", Number(g.lMaxNumOfCustomTones)},
        {u"Generate.lStandardTones", Number(g.lStandardTones)},
        {u"Generate.lMinDigitDuration", Number(g.lMinDigitDuration)},
        {u"Generate.lMaxDigitDuration", Number(g.lMaxDigitDuration)},
        {u"Generate.lMinInterDigitPeriod", Number(g.lMinInterDigitPeriod)},
        {u"Generate.lMaxInterDigitPeriod", Number(g.lMaxInterDigitPeriod)},
        {u"Monitor.lDigitModes", Number(m.lDigitModes)},
        {u"Monitor.lMaxNumFrequencies", Number(m.lMaxNumFrequencies)},
        {u"Monitor.lMaxNumTones", Number(m.lMaxNumTones)},
    };
}

std::u16string OriginText(std::int32_t origin)
{
    // Tested before the masking, because the low four bits of 256 are 0 and would read as
    // "Incoming".
    if (origin == 256) return u"Outgoing";
    // Indexed by the low four bits, so the order of the names is their numbering from 0 to 4.
    static constexpr const char16_t* kNames[] = {u"Incoming", u"Parked", u"Unpark", u"Pickup", u"Transfer"};
    const std::int32_t low = origin & 0xF;
    std::u16string text = low < 5 ? kNames[low] : u"<\?\?\?>";
    if (origin & 0x10) text += u" (external)";
    return text;
}

std::u16string TreatmentText(std::int32_t treatment)
{
    switch (treatment) {
    case 0: return u"Music";
    case 1: return u"Ringback";
    default: return {};
    }
}

Rows CallRecordRows(const SwitchboardCallInfo& i, const CallReferences& r)
{
    // An empty hub or related Guid is shown as a placeholder, so that "no object" differs from a
    // field that is merely blank. Media is named for audio alone; other types appear as their
    // number.
    return {
        {u"Line", r.line},
        {u"State", CallStateText(static_cast<std::int32_t>(i.State))},
        {u"Operations", Hex(i.lOperations)},
        {u"CallHub", r.hub.empty() ? u"null" : r.hub},
        {u"CallHubID", Number(i.lCallHubID)},
        {u"Origin", OriginText(i.lOrigin)},
        {u"Treatment", TreatmentText(static_cast<std::int32_t>(i.Treatment))},
        {u"ThisID", Text(i.strThisID)},
        {u"ThisName", Text(i.strThisIDName)},
        {u"ConctdID", Text(i.strConnectedID)},
        {u"ConctdName", Text(i.strConnectedIDName)},
        {u"CallerID", Text(i.strCallerID)},
        {u"CallerName", Text(i.strCallerIDName)},
        {u"CalledID", Text(i.strCalledID)},
        {u"CalledName", Text(i.strCalledIDName)},
        {u"RdirngID", Text(i.strRedirectingID)},
        {u"RdirngName", Text(i.strRedirectingIDName)},
        {u"RdironID", Text(i.strRedirectionID)},
        {u"RdironName", Text(i.strRedirectionIDName)},
        {u"CountryCode", Number(i.lCountryCode)},
        {u"Duration", Number(i.lDuration)},
        {u"RelatedCall", r.related.empty() ? u"<no related call>" : r.related},
        {u"AppSpec", Number(i.lAppSpecific)},
        {u"Media", i.MediaType == SwitchboardMediaType_Audio ? u"Audio" : Number(static_cast<std::int32_t>(i.MediaType))},
        {u"Comment", Text(i.strComment)},
        {u"Creator", Text(i.strCreatorGuid)},
    };
}

// The position in this list is not the type's number: "Data" stands third but is 8, and "Fax"
// fourth but is 4. MediaTypeOf therefore goes by the text, and a text changed here must be changed
// there too.
std::vector<std::u16string> MediaTypeTexts() { return {u"Audio", u"Video", u"Data", u"Fax"}; }

std::int32_t MediaTypeOf(const std::u16string& text)
{
    if (text == u"Audio") return 1;
    if (text == u"Video") return 2;
    if (text == u"Fax") return 4;
    if (text == u"Data") return 8;
    return 0;
}

} // namespace KELvo::SwitchboardViewer
