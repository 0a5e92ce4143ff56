/*
 * Keeps a three-level tree of services, users and prompt rows in step with check marks, and turns
 * the checked rows into export entries. Fill builds the upper two levels from the document, and
 * LoadRows adds a user's rows when they are first asked for. A change at one level is copied down
 * to the levels below and then summed up through ParentState to the root. LanguageChoice holds the
 * second choice, whose result a caller can pass to Entries as a filter. The nodes keep plain
 * pointers to the document's records, so those records have to outlive the model's contents.
 */
#include "Components/Mmc/PromptVaultConsole/ExportItems.h"

#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

// Relative to the local machine root. ReadConsoleSetting and WriteConsoleSetting must share it, or
// written values would not be found again.
constexpr char kSettingsKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\PromptVaultConsole";

// GUI thread only, as every page is.
bool g_defaultLanguageOffered = false;

} // namespace

// Two failures end differently. If the services cannot be loaded, the root stays unchecked with
// nothing below it, so CanGoOn gives false. If one service's users cannot be loaded, the services
// gathered so far are dropped and hasRoot_ becomes false, so CanGoOn gives true.
void ExportItemsModel::Fill(PromptVaultDocument& document)
{
    services_.clear();
    root_ = kUnchecked;
    hasRoot_ = true;
    if (!document.LoadServices(false)) return;
    for (const auto& service : document.Services()) {
        if (!service->LoadUsers(false)) {
            services_.clear();
            hasRoot_ = false;
            return;
        }
        ExportServiceNode node;
        node.service = service.get();
        for (const auto& user : service->Users()) {
            ExportUserNode u;
            u.service = service.get();
            u.user = user.get();
            node.users.push_back(std::move(u));
        }
        services_.push_back(std::move(node));
    }
}

// Keeps rows and rowStates the same length, which Entries relies on when it indexes both with one
// counter. The user's own state is left alone. After a failed LoadItems, loaded stays false, so
// the next call tries again.
bool ExportItemsModel::LoadRows(ExportUserNode& user, CheckState state)
{
    if (user.loaded) return true;
    if (!user.user->LoadItems(true)) return false;
    user.rows.clear();
    user.user->CollectPrompts(user.rows);
    // A row is either checked or not, so a mixed state handed down from the user starts its rows
    // unchecked.
    user.rowStates.assign(user.rows.size(), state == kThirdState ? kUnchecked : state);
    user.loaded = true;
    return true;
}

void ExportItemsModel::RecomputeRoot()
{
    std::vector<CheckState> states;
    for (const auto& s : services_) states.push_back(s.state);
    root_ = ParentState(states);
}

void ExportItemsModel::SetRootState(CheckState state)
{
    root_ = state;
    for (auto& s : services_) {
        s.state = state;
        for (auto& u : s.users) {
            u.state = state;
            std::fill(u.rowStates.begin(), u.rowStates.end(), state);
        }
    }
}

// For a user whose rows are not loaded yet, rowStates is empty and the fill does nothing. The
// choice then lives in u.state alone until LoadRows is given a state for the rows.
void ExportItemsModel::SetServiceState(ExportServiceNode& service, CheckState state)
{
    service.state = state;
    for (auto& u : service.users) {
        u.state = state;
        std::fill(u.rowStates.begin(), u.rowStates.end(), state);
    }
    RecomputeRoot();
}

void ExportItemsModel::SetUserState(ExportServiceNode& service, ExportUserNode& user, CheckState state)
{
    user.state = state;
    std::fill(user.rowStates.begin(), user.rowStates.end(), state);
    std::vector<CheckState> states;
    for (const auto& u : service.users) states.push_back(u.state);
    service.state = ParentState(states);
    RecomputeRoot();
}

// Works from the bottom up: the user from its rows, the service from its users, then the root. The
// order matters because each step reads the states the previous one has just stored. A row index
// past the end changes nothing, which covers users whose rows are not loaded.
void ExportItemsModel::SetRowState(ExportServiceNode& service, ExportUserNode& user, std::size_t row, CheckState state)
{
    if (row >= user.rowStates.size()) return;
    user.rowStates[row] = state;
    user.state = ParentState(user.rowStates);
    std::vector<CheckState> states;
    for (const auto& u : service.users) states.push_back(u.state);
    service.state = ParentState(states);
    RecomputeRoot();
}

// Gives one entry per checked row and language version. A row with versions 7 and 9 gives two
// entries without a filter and one with the filter {7}. A null filter lets every language through,
// while an empty list lets none through.
std::vector<ExportEntry> ExportItemsModel::Entries(const std::vector<std::uint32_t>* languages)
{
    std::vector<ExportEntry> out;
    for (auto& s : services_) {
        if (s.state == kUnchecked) continue;
        for (auto& u : s.users) {
            if (u.state == kUnchecked) continue;
            // Reads rows that were never shown. Rows already loaded keep their own states, because
            // LoadRows then returns before using kChecked. A user whose rows cannot be read is
            // passed over and the others still give entries.
            if (!LoadRows(u, kChecked)) continue;
            for (std::size_t i = 0; i < u.rows.size(); ++i) {
                if (u.rowStates[i] != kChecked) continue;
                for (const auto& [language, slots] : u.rows[i].Versions()) {
                    const auto id = static_cast<std::uint32_t>(language);
                    if (languages && std::find(languages->begin(), languages->end(), id) == languages->end()) continue;
                    out.push_back({u.user->UserName(), u.user->DisplayName(), s.service->Name(),
                                   s.service->DisplayName(), u.rows[i].ItemName(), id});
                }
            }
        }
    }
    return out;
}

// IsChosen still looks at the old chosen_ here, so the new choice is collected in kept and stored
// last. It comes out in the order of the new list.
void LanguageChoice::SetAvailable(std::vector<std::uint32_t> available)
{
    available_ = std::move(available);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t language : available_)
        if (IsChosen(language)) kept.push_back(language);
    chosen_ = std::move(kept);
}

// Needs SetAvailable first, since the default is looked up in available_. The flag is set before
// the vault is opened, so a failed call or an unavailable language also uses up the one offer, for
// every LanguageChoice in the process.
void LanguageChoice::PreCheckDefaultLanguageOnce()
{
    if (g_defaultLanguageOffered) return;
    g_defaultLanguageOffered = true;
    ComPtr<IPromptVault> vault;
    std::int32_t language = 0;
    if (FAILED(OpenPromptVault(true, vault.Put())) || FAILED(vault->get_DefaultLanguage(Bstr(u"System"), &language)))
        return;
    const auto id = static_cast<std::uint32_t>(language);
    if (std::find(available_.begin(), available_.end(), id) != available_.end()) SetChosen(id, true);
}

void LanguageChoice::SetChosen(std::uint32_t language, bool chosen)
{
    // Kept in the order of the list.
    std::vector<std::uint32_t> next;
    // Every other language keeps its state. With 7, 9 and 12 available and 12 chosen, choosing 7
    // gives 7, 12. A language that is not available is ignored.
    for (std::uint32_t l : available_)
        if (l == language ? chosen : IsChosen(l)) next.push_back(l);
    chosen_ = std::move(next);
}

bool LanguageChoice::IsChosen(std::uint32_t language) const
{
    return std::find(chosen_.begin(), chosen_.end(), language) != chosen_.end();
}

void ResetDefaultLanguageOffer()
{
    g_defaultLanguageOffered = false;
}

// Missing key, unreadable value and overlong text all come back as the empty string, so a caller
// cannot tell them from a stored empty value. The length is counted in UTF-16 units, not in the
// bytes of the UTF-8 string.
std::string ReadConsoleSetting(const char* name)
{
    Registry::Key key;
    if (Registry::Key::Root(Registry::RootKey::LocalMachine).Open(kSettingsKey, key, Registry::KEY_READ) != 0)
        return {};
    std::string value;
    if (key.QueryString(name, value) != 0) return {};
    // What a 520-byte buffer holds: 259 UTF-16 units and the terminator.
    if (Utf8ToUtf16(value).size() > 259) return {};
    return value;
}

bool WriteConsoleSetting(const char* name, const std::string& value)
{
    Registry::Key key;
    return Registry::Key::Root(Registry::RootKey::LocalMachine).Create(kSettingsKey, key) == 0 &&
           key.SetString(name, value) == 0;
}

} // namespace KELvo::PromptVaultConsole
