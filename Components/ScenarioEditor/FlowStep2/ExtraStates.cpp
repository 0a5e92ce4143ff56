/*
 * Gives the record, PIN authentication and mark-for-recording actions their names, their service
 * block monikers and their stored form. WriteValues and ReadValues are a pair that must use the
 * same value names; a value that is absent gets the default given in ReadValues. In
 * GetHardDisplayName a negative index means the action itself, and the numbers from 0 up are its
 * transitions.
 */
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep2/FlowStep2Strings.h"

namespace KELvo::FlowStep2 {

Bstr ExtraString(unsigned id) { return LoadModuleString(id); }

// ---- Record ---------------------------------------------------------------------------------

Bstr CAARecord::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{40DF24C6-902F-4b7c-A2F7-63448D1B41F7}"); }

// Transition 0 is the cancelled case and 1 the recorded one; an index past them gives an empty
// name. The page views are installed with the same last index.
Bstr CAARecord::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return ExtraString(IDS_S2_RECORD);
    if (n == 0) return ExtraString(IDS_S2_ON_CANCELLED);
    if (n == 1) return ExtraString(IDS_S2_ON_RECORDED);
    return Bstr();
}

// Only the action itself is checked, since the prompts belong to it. When both are there, text is
// left untouched.
void CAARecord::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n < 0 && (Greeting.Empty() || Recording.Empty())) *text = ExtraString(IDS_S2_PROMPT_MISSING);
}

void CAARecord::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"Confirm", Confirm);
    values.PutString(u"Greeting", Greeting);
    values.PutInt(u"Length", Length);
    values.PutString(u"Recording", Recording);
    values.PutBool(u"SaveDisc", SaveDisc);
    values.PutString(u"StopKeys", StopKeys);
    values.PutBool(u"UserPrompt", UserPrompt);
}

void CAARecord::ReadValues(const CNamedValues& values)
{
    Greeting = values.GetString(u"Greeting", Bstr(u""));
    Recording = values.GetString(u"Recording", Bstr(u""));
    // A scenario stored without stop keys gets the hash key, while one that holds the value keeps
    // what it says.
    StopKeys = values.GetString(u"StopKeys", Bstr(u"#"));
    Length = values.GetInt(u"Length", 30);
    Confirm = values.GetBool(u"Confirm", false);
    SaveDisc = values.GetBool(u"SaveDisc", false);
    UserPrompt = values.GetBool(u"UserPrompt", false);
}

// ---- PIN authentication ---------------------------------------------------------------------

Bstr CAAAuthPIN::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{5B840CA7-92AF-460e-9A4E-2AF4B8629F74}"); }

Bstr CAAAuthPIN::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return ExtraString(IDS_S2_AUTH_PIN);
    if (n == 0) return ExtraString(IDS_S2_ACCESS_DENIED);
    if (n == 1) return ExtraString(IDS_S2_AUTHENTICATED);
    if (n == 2) return ExtraString(IDS_S2_ON_TIMEOUT);
    return Bstr();
}

void CAAAuthPIN::WriteValues(CNamedValues& values) const
{
    std::u16string users;
    for (const Bstr& user : Users) {
        // The comma goes in front of every user but the first, so A and B become A,B and no comma
        // ends the text.
        if (!users.empty()) users += u',';
        users += user.View();
    }
    values.PutInt(u"Attempts", Attempts);
    values.PutString(u"Users", Bstr(std::move(users)));
}

void CAAAuthPIN::ReadValues(const CNamedValues& values)
{
    Attempts = values.GetInt(u"Attempts", 3);
    const Bstr users = values.GetString(u"Users", Bstr(u""));
    // Reading replaces the list, so a second read does not add the same users again.
    Users.clear();
    const std::u16string_view text = users.View();
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma find gives npos, which is cut to the text's size so that the
        // last user ends there and the next start lies past the end. In A,,B the pieces are A, an
        // empty one that is skipped, and B; an empty text gives no user.
        const std::size_t comma = std::min(text.find(u',', start), text.size());
        if (comma > start) Users.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// ---- Mark for recording ---------------------------------------------------------------------

Bstr CMarkForRecord::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{C597D780-CA73-4ffe-889B-9B1A980D023B}"); }

// This action has a single transition, 0; each higher index gives an empty name.
Bstr CMarkForRecord::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return ExtraString(IDS_S2_MARK_FOR_RECORD);
    if (n == 0) return ExtraString(IDS_S2_DEFAULT);
    return Bstr();
}

void CMarkForRecord::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"RecordExternal", RecordExternal);
    values.PutBool(u"RecordInternal", RecordInternal);
}

// Values that are absent leave both parties unmarked, the same start as the page's own fields.
void CMarkForRecord::ReadValues(const CNamedValues& values)
{
    RecordInternal = values.GetBool(u"RecordInternal", false);
    RecordExternal = values.GetBool(u"RecordExternal", false);
}

} // namespace KELvo::FlowStep2
