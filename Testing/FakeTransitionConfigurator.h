// A stand-in for the scenario editor's transition configurator: it records every call in
// order as one line of text ("ConfigureTransition 0 Menu1 FlowStep.AAMenu 7"), keeps the
// user texts it is given, and answers the next action's names and SelectState from what the
// test set. Detached (attached = false) it answers every call with E_POINTER, as the
// editor's does when no scenario is open.
#pragma once
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Platform/Com/Object.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

// Each interface method first appends its text line to calls, then checks attached, and only then
// touches its stored data or out parameters, so a refused call still shows in the log. The put_
// methods write the same maps that the get_ methods read, which lets a text survive from one call
// to the next or be preset directly. SelectState and GetNextStateDisplayName answer from choice
// and nextNames, which no method here changes. Changes gives a filtered copy of the log.
class FakeTransitionConfigurator final
    : public Platform::ComObject<FakeTransitionConfigurator, Platform::DispatchImpl<KELvo::IAATransitionConfigurator>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;

    // The answer SelectState hands out, one field per out parameter.
    struct Choice {
        Bstr name;
        Bstr type;
        std::int32_t id = 0;
    };

    HRESULT GetNextStateDisplayName(std::int32_t n, Bstr* name) override
    {
        Record("GetNextStateDisplayName " + std::to_string(n));
        if (!attached) return Platform::E_POINTER;
        auto it = nextNames.find(n);
        // A number without an entry still gets a name, together with S_FALSE. That is a success
        // code, so a caller has to compare with S_OK to tell this default from a preset name.
        if (it == nextNames.end()) {
            *name = Bstr(u"Disconnect");
            return Platform::S_FALSE;
        }
        *name = it->second;
        return Platform::S_OK;
    }
    HRESULT ConfigureTransition(std::int32_t n, const Bstr& name, const Bstr& type, std::int32_t id) override
    {
        Record("ConfigureTransition " + std::to_string(n) + " " + name.Utf8() + " " + type.Utf8() + " " +
               std::to_string(id));
        return attached ? Platform::S_OK : Platform::E_POINTER;
    }
    HRESULT Delete(std::int32_t n) override
    {
        Record("Delete " + std::to_string(n));
        return attached ? Platform::S_OK : Platform::E_POINTER;
    }
    HRESULT Navigate(std::int32_t n) override
    {
        Record("Navigate " + std::to_string(n));
        return attached ? Platform::S_OK : Platform::E_POINTER;
    }
    HRESULT get_UserDisplayName(std::int32_t n, Bstr* name) override
    {
        Record("get_UserDisplayName " + std::to_string(n));
        // The lookup below uses operator[], so reading a number that has no text adds an empty
        // entry to names and returns S_OK. The size of names therefore counts reads as well as
        // writes.
        if (!attached) return Platform::E_POINTER;
        *name = names[n];
        return Platform::S_OK;
    }
    HRESULT put_UserDisplayName(std::int32_t n, const Bstr& name) override
    {
        Record("put_UserDisplayName " + std::to_string(n) + " " + name.Utf8());
        if (!attached) return Platform::E_POINTER;
        names[n] = name;
        return Platform::S_OK;
    }
    // The unnamed text argument is neither recorded nor used; the log holds only the number.
    HRESULT SelectState(std::int32_t n, const Bstr&, Bstr* name, Bstr* type, std::int32_t* id) override
    {
        Record("SelectState " + std::to_string(n));
        if (!attached) return Platform::E_POINTER;
        // With no choice set, the three out parameters stay as the caller left them. A set choice
        // is not used up: repeated calls get the same answer until the test changes it.
        if (!choice) return Platform::S_FALSE;
        *name = choice->name;
        *type = choice->type;
        *id = choice->id;
        return Platform::S_OK;
    }
    HRESULT PagesApplied(std::int32_t n) override
    {
        Record("PagesApplied " + std::to_string(n));
        return attached ? Platform::S_OK : Platform::E_POINTER;
    }
    HRESULT InsertTransition(std::int32_t n, const Bstr& name, const Bstr& type, std::int32_t id) override
    {
        // A null name or type is written as the word "null", so the log tells it apart from an
        // empty text. For n = 1, two nulls and id 0 the line is "InsertTransition 1 null null 0".
        Record("InsertTransition " + std::to_string(n) + " " + (name.IsNull() ? "null" : name.Utf8()) + " " +
               (type.IsNull() ? "null" : type.Utf8()) + " " + std::to_string(id));
        return attached ? Platform::S_OK : Platform::E_POINTER;
    }
    HRESULT get_UserDescription(std::int32_t n, Bstr* text) override
    {
        Record("get_UserDescription " + std::to_string(n));
        if (!attached) return Platform::E_POINTER;
        *text = descriptions[n];
        return Platform::S_OK;
    }
    HRESULT put_UserDescription(std::int32_t n, const Bstr& text) override
    {
        Record("put_UserDescription " + std::to_string(n) + " " + text.Utf8());
        if (!attached) return Platform::E_POINTER;
        descriptions[n] = text;
        return Platform::S_OK;
    }

    // The calls other than the user-text reads, which every page load makes.
    std::vector<std::string> Changes() const
    {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the line, so it is a prefix test.
        // From "get_UserDescription 0", "GetNextStateDisplayName 0" and "put_UserDescription 0 Hi"
        // only the last is kept; order and duplicates are preserved.
        for (const auto& c : calls)
            if (c.rfind("get_", 0) != 0 && c.rfind("GetNextStateDisplayName", 0) != 0) out.push_back(c);
        return out;
    }

    bool attached = true;
    std::vector<std::string> calls;
    std::map<std::int32_t, Bstr> names;
    std::map<std::int32_t, Bstr> descriptions;
    std::map<std::int32_t, Bstr> nextNames;
    std::optional<Choice> choice;

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
};

} // namespace Testing
