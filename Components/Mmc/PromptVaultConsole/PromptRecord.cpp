/*
 * Keeps the in-memory picture of one prompt: a map from language to a system and a user slot, from
 * which the shown name, description, date and status are computed. SetVersion fills a slot and
 * runs Refresh, so the derived fields follow an added version. RemoveVersion and Clear change the
 * map alone, and the derived fields keep their values until Refresh runs again. Copies are deep
 * but leave the open store items behind. The free functions supply table texts, status words and
 * the next unused default name.
 */
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/EventLog/MessageTable.h"

#include <algorithm>
#include <set>

namespace KELvo::PromptVaultConsole {

const char kSystemUser[] = "System";

namespace {

std::unique_ptr<LanguageVersion> CopyOf(const std::unique_ptr<LanguageVersion>& v)
{
    if (!v) return nullptr;
    auto copy = std::make_unique<LanguageVersion>(*v);
    // The struct copy above also took a reference to the open item; dropping it here leaves the
    // source record as the holder.
    copy->item = nullptr;
    return copy;
}

} // namespace

std::string ConsoleText(unsigned id)
{
    const auto text = Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), id);
    return text ? *text : std::string();
}

PromptRecord::PromptRecord(std::string itemName, std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)), itemName_(std::move(itemName))
{
}

PromptRecord::PromptRecord(const PromptRecord& other)
    : service_(other.service_), user_(other.user_), itemName_(other.itemName_), description_(other.description_),
      displayName_(other.displayName_), status_(other.status_), lastModified_(other.lastModified_),
      defaultLanguage_(other.defaultLanguage_)
{
    // The slots hold unique_ptr, which cannot be copied, so each version is cloned; an empty slot
    // stays null.
    for (const auto& [language, slots] : other.versions_)
        versions_[language] = Slots{CopyOf(slots.system), CopyOf(slots.user)};
}

PromptRecord& PromptRecord::operator=(const PromptRecord& other)
{
    if (this != &other) {
        // Cloning comes before the assignment: if it throws, this record is still unchanged, and
        // the move that follows is noexcept.
        PromptRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool PromptRecord::SetVersion(std::int32_t language, std::int32_t status, Date modified, const std::string& file,
                              const std::string& displayName, const std::string& description)
{
    // The version is built in full before the map is touched, so a throw while copying the strings
    // does not leave an empty language behind.
    auto version = std::make_unique<LanguageVersion>();
    version->language = language;
    version->status = status;
    version->modified = modified;
    version->file = file;
    version->displayName = displayName;
    version->description = description;
    auto& slots = versions_[language];
    auto& slot = status == kStatusSystem ? slots.system : slots.user;
    // A version replaced by one of the same slot hands on its open item.
    if (slot && slot->item) version->item = std::move(slot->item);
    slot = std::move(version);
    Refresh();
    return true;
}

bool PromptRecord::RemoveVersion(std::int32_t language, bool system)
{
    const auto it = versions_.find(language);
    if (it == versions_.end()) return false;
    auto& slot = system ? it->second.system : it->second.user;
    // Read before the reset and the erase: after the erase, slot refers to a destroyed map entry.
    const bool had = slot != nullptr;
    slot.reset();
    // Refresh and LanguageList count map entries, not slots, so a language without any version
    // must not stay in the map.
    if (!it->second.system && !it->second.user) versions_.erase(it);
    return had;
}

// The record keeps ownership. The pointer holds until that slot is replaced or removed, or the
// record is cleared.
LanguageVersion* PromptRecord::EffectiveVersion(std::int32_t language) const
{
    const auto it = versions_.find(language);
    if (it == versions_.end()) return nullptr;
    return it->second.user ? it->second.user.get() : it->second.system.get();
}

bool PromptRecord::IsSystemUser() const
{
    return user_ == kSystemUser;
}

// With no versions the name and description keep their last values, while the date falls to 0 and
// the status to system only.
void PromptRecord::Refresh()
{
    if (!versions_.empty()) {
        if (IsSystemUser()) {
            // The lowest language gives the name first, and the default language replaces it when
            // present. With versions 1031 and 1033 and default 1033, the name of 1033 wins; with
            // default 1036, the name of 1031 stays.
            const auto& first = versions_.begin()->second;
            if (first.system) {
                displayName_ = first.system->displayName;
                description_ = first.system->description;
            }
            if (versions_.size() > 1) {
                for (const auto& [language, slots] : versions_) {
                    const LanguageVersion* hit = nullptr;
                    if (slots.system && slots.system->language == defaultLanguage_)
                        hit = slots.system.get();
                    else if (slots.user && slots.user->language == defaultLanguage_)
                        hit = slots.user.get();
                    if (hit) {
                        displayName_ = hit->displayName;
                        description_ = hit->description;
                        break;
                    }
                }
            }
        } else {
            // The first user version in ascending order ends the walk. Until then system versions
            // overwrite one another, so system 1031 and 1033 with no user version show the name of
            // 1033.
            for (const auto& [language, slots] : versions_) {
                const LanguageVersion* v = slots.user ? slots.user.get() : slots.system.get();
                if (!v) continue;
                displayName_ = v->displayName;
                description_ = v->description;
                if (slots.user) break;
            }
        }
    }

    // Starting again from 0 keeps a replaced or removed newer version from holding the date up.
    lastModified_ = 0.0;
    for (const auto& [language, slots] : versions_) {
        if (slots.system) lastModified_ = std::max(lastModified_, slots.system->modified);
        if (slots.user) lastModified_ = std::max(lastModified_, slots.user->modified);
    }

    if (IsSystemUser()) {
        status_ = kPromptSystemOnly;
        return;
    }
    // Modified needs both kinds somewhere in the record, not in the same language: system 1031
    // with user 1033 is already Modified.
    bool sawSystem = false;
    bool sawUser = false;
    for (const auto& [language, slots] : versions_) {
        sawSystem = sawSystem || slots.system;
        sawUser = sawUser || slots.user;
        if (sawSystem && sawUser) {
            status_ = kPromptModified;
            return;
        }
    }
    status_ = sawUser ? kPromptUserOnly : kPromptSystemOnly;
}

std::string PromptRecord::LanguageList() const
{
    std::string out;
    for (const auto& [language, slots] : versions_) {
        if (!out.empty()) out += ", ";
        out += PromptEditing::LanguageName(static_cast<PromptEditing::LANGID>(language));
    }
    return out;
}

void PromptRecord::Clear()
{
    versions_.clear();
}

std::string PromptStatusText(std::int32_t status)
{
    switch (status) {
    case kPromptUnknown: return ConsoleText(IDS_STATUS_UNKNOWN);
    case kPromptSystemOnly: return ConsoleText(IDS_STATUS_ORIGINAL);
    case kPromptUserOnly: return ConsoleText(IDS_STATUS_USER_DEFINED);
    case kPromptModified: return ConsoleText(IDS_STATUS_MODIFIED);
    default: return std::to_string(status);
    }
}

// Gaps are filled: with "Prompt 1" and "Prompt 3" in use the result is "Prompt 2".
std::string FirstFreePromptName(const std::vector<std::string>& usedNames)
{
    const std::set<std::string> used(usedNames.begin(), usedNames.end());
    const std::string stem = ConsoleText(IDS_PROMPT);
    for (int n = 1; n <= 1000; ++n) {
        std::string candidate = stem + " " + std::to_string(n);
        if (!used.count(candidate)) return candidate;
    }
    return {};
}

} // namespace KELvo::PromptVaultConsole
