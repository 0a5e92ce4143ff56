/*
 * Reads a backup folder into a tree of services, users, prompts and language versions, and keeps
 * the check marks of that tree consistent. Rebuild takes each direct subfolder as a user, finds
 * its index files, has ReadIndexFile turn them into flat records, then sorts these so that one
 * pass can build the tree. A mark set on a node is pushed down to its children and recomputed
 * upwards to the root. CollectChecked finally hands the chosen versions back as flat records.
 * Folders and index files inside the backup are opened through OpenBeneath, relative to the
 * backup's descriptor.
 */
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"

#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Xml/Parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

// Thrown by ChildText and Attribute when a required part is missing, and caught in ReadIndexFile,
// which gives up the rest of that index.
struct Malformed {};

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    // A copy would close the same descriptor twice, the second time perhaps one that has since
    // been reused.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool IsName(xmlNodePtr node, const char* name)
{
    // The type is tested first, so text and comment nodes between the elements are passed over.
    // Names are compared with case.
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Looks at direct children only and returns the first match, or null.
xmlNodePtr Child(xmlNodePtr parent, const char* name)
{
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (IsName(c, name)) return c;
    return nullptr;
}

// The text of an element as written: its text and CDATA, an entity reference kept as the
// reference itself (nothing is expanded). Nested elements add nothing.
std::string TextOf(xmlNodePtr element)
{
    std::string text;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
        else if (c->type == XML_ENTITY_REF_NODE)
            text += "&" + std::string(reinterpret_cast<const char*>(c->name)) + ";";
    }
    return text;
}

// A missing element throws, whereas an empty one yields an empty string.
std::string ChildText(xmlNodePtr parent, const char* name)
{
    xmlNodePtr child = Child(parent, name);
    if (!child) throw Malformed{};
    return TextOf(child);
}

// A missing attribute throws; one that is present but empty returns an empty string.
std::string Attribute(xmlNodePtr element, const char* name)
{
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        std::string value;
        for (xmlNodePtr c = a->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content) value += reinterpret_cast<const char*>(c->content);
        return value;
    }
    throw Malformed{};
}

// The entries of a folder opened beneath the backup that are real folders or regular
// files (no links), by name.
void ListEntries(int folderFd, const std::string& relative, std::vector<std::string>& folders,
                 std::vector<std::string>& files)
{
    // A folder of its own: a duplicate would share the listing's position.
    const int fd = OpenBeneath(folderFd, relative.empty() ? "." : relative, O_RDONLY | O_DIRECTORY);
    // A folder that cannot be opened simply contributes no entries; the search goes on elsewhere.
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it. Only on
    // failure must it be closed by hand.
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        // The entry itself is examined, not what a link points to, so links are neither folder nor
        // file below and drop out.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) folders.emplace_back(entry->d_name);
        else if (S_ISREG(st.st_mode)) files.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir gives no particular order. Sorting makes the result repeatable, which matters
    // because the order of reading decides which of two duplicate records Rebuild keeps.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
}

bool HasExtension(const std::string& name, const char* extension)
{
    // Only the part from the last dot counts, in any case: "a.WAV" matches ".wav", "a.wav.bak"
    // does not. The extension is passed with its dot.
    const auto dot = name.rfind('.');
    return dot != std::string::npos && ::strcasecmp(name.c_str() + dot, extension) == 0;
}

// The files of a folder and its subfolders with the extension, as paths relative to the
// backup (the folder's own files first); a limit other than 0 ends the search there.
void FindBelow(int folderFd, const std::string& relative, const char* extension, std::vector<std::string>& out,
               std::size_t limit = 0, int depth = 0)
{
    // The depth bound stops runaway recursion: the starting folder is depth 0 and folders at depth
    // 33 are no longer listed. The limit is tested only on entering a folder, so one folder with
    // many matches can take the list past it.
    if (depth > 32 || (limit && out.size() >= limit)) return;
    std::vector<std::string> folders, files;
    ListEntries(folderFd, relative, folders, files);
    const std::string prefix = relative.empty() ? "" : relative + "/";
    for (const std::string& f : files)
        if (HasExtension(f, extension)) out.push_back(prefix + f);
    for (const std::string& f : folders) FindBelow(folderFd, prefix + f, extension, out, limit, depth + 1);
}

void FindIndexFiles(int folderFd, const std::string& relative, std::vector<std::string>& out)
{
    FindBelow(folderFd, relative, ".xml", out);
}

} // namespace

int OpenBeneath(int folderFd, const std::string& relative, std::uint64_t flags)
{
    // Must start zeroed, since openat2 rejects a structure whose unused fields are not zero.
    open_how how{};
    how.flags = flags | O_CLOEXEC | O_NOCTTY;
    // The kernel itself refuses any path that leaves folderFd or passes through a link, in every
    // component and not just the last. Checking the path beforehand would leave a gap in which it
    // could change.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
        // Only an interrupted call is repeated; other failures return -1 with errno set.
        if (fd < 0 && errno == EINTR) continue;
        return static_cast<int>(fd);
    }
}

// Checked if all children are, unchecked if none is, otherwise the third state. One child in the
// third state decides at once, and an empty list gives unchecked.
CheckState ParentState(const std::vector<CheckState>& children)
{
    bool checked = false, unchecked = false;
    for (CheckState s : children) {
        if (s == kThirdState) return kThirdState;
        (s == kChecked ? checked : unchecked) = true;
        if (checked && unchecked) return kThirdState;
    }
    return checked ? kChecked : kUnchecked;
}

CheckState Toggled(CheckState state)
{
    // The third state turns into unchecked, so a partly checked node needs two toggles to become
    // fully checked.
    return state == kUnchecked ? kChecked : kUnchecked;
}

bool IsPlainFileName(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set of refused characters; without it the string
    // would end before the NUL. "a.wav" passes, while "../a.wav" and ".." do not.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::int32_t ParseLanguageId(const std::string& text)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // The digits are read as hexadecimal with or without the prefix: "0x0409" and "409" both give
    // 1033.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 16);
    // Zero stands for unreadable text. Signs are refused explicitly because strtoul would accept
    // "-1" and wrap it to a huge value.
    if (end == p || *p == '-' || *p == '+') return 0;
    return static_cast<std::int32_t>(value & 0xFFFFFFFFul);
}

// Appends one record per language version of each prompt to out. False means the file could not be
// opened or parsed, or lacks a required part; records appended before the gap was met stay in out.
bool ReadIndexFile(int folderFd, const std::string& folder, const std::string& relativePath,
                   const std::string& userKey, const std::string& userLabel, std::int32_t defaultLanguage,
                   std::vector<BackupRecord>& out, std::size_t& refused)
{
    const Fd file(OpenBeneath(folderFd, relativePath, O_RDONLY));
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Xml::InitLibxml();
    const Xml::ParseOutcome parsed =
        Xml::ParseFile(Bstr::FromUtf8("/proc/self/fd/" + std::to_string(file.fd)), nullptr);
    if (!parsed.tree) return false;
    // Sound files lie beside their index. With folder "/b/" and path "Desk###d1/Mail/index.xml"
    // this gives "/b/Desk###d1/Mail/". For a path without a slash, npos + 1 wraps to 0 and only
    // the folder remains.
    const std::string indexFolder = folder + relativePath.substr(0, relativePath.rfind('/') + 1);
    try {
        xmlNodePtr media = xmlDocGetRootElement(parsed.tree->Doc());
        // An XML file with another root element is not an index; it counts as read and adds
        // nothing.
        if (!media || !IsName(media, "media")) return true;
        for (xmlNodePtr service = media->children; service; service = service->next) {
            if (!IsName(service, "mr-service")) continue;
            // One record is reused for all prompts of the service. Item, language, texts and path
            // are set anew before each push, which stores a copy.
            BackupRecord record;
            record.userKey = userKey;
            record.userLabel = userLabel;
            record.service = Attribute(service, "id");
            // The identifier serves as label unless a language entry of the service matches the
            // store's default language.
            record.serviceLabel = record.service;
            for (xmlNodePtr c = service->children; c; c = c->next)
                if (IsName(c, "language") && ParseLanguageId(Attribute(c, "langid")) == defaultLanguage)
                    record.serviceLabel = ChildText(c, "display-name");
            for (xmlNodePtr item = service->children; item; item = item->next) {
                if (!IsName(item, "mr-file")) continue;
                record.item = Attribute(item, "id");
                for (xmlNodePtr version = item->children; version; version = version->next) {
                    if (!IsName(version, "language")) continue;
                    record.language = ParseLanguageId(Attribute(version, "langid"));
                    const std::string name = ChildText(version, "file");
                    record.displayName = ChildText(version, "display-name");
                    record.description = ChildText(version, "description");
                    // Only this version is skipped and counted; its siblings are still read. A
                    // name with a folder part could point outside the index's own folder.
                    if (!IsPlainFileName(name)) {
                        ++refused;
                        continue;
                    }
                    record.wavePath = indexFolder + name;
                    out.push_back(record);
                }
            }
        }
    } catch (const Malformed&) {
        return false;
    }
    return true;
}

bool LooksLikeBackup(const std::string& folder)
{
    const Fd backup(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (backup.fd < 0) return false;
    std::vector<std::string> xml, wav;
    // A limit of 1 suffices, as only the presence of a file matters. The search for sound files is
    // spared when no index exists.
    FindBelow(backup.fd, "", ".xml", xml, 1);
    if (xml.empty()) return false;
    FindBelow(backup.fd, "", ".wav", wav, 1);
    return !wav.empty();
}

// ---- BackupModel

void BackupModel::Clear()
{
    services_.clear();
    root_ = kUnchecked;
    refused_ = 0;
}

void BackupModel::Rebuild(const std::string& folder)
{
    // Cleared before the folder is opened, so a folder that cannot be opened leaves an empty model
    // and not the previous backup.
    Clear();
    const Fd backup(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (backup.fd < 0) return;

    std::vector<std::string> userFolders, ignored;
    ListEntries(backup.fd, "", userFolders, ignored);
    // The store's default language, asked once for the whole backup; its failure is told
    // for each index file, which then adds nothing.
    std::optional<HRESULT> vaultState;
    std::int32_t defaultLanguage = 1033;
    std::vector<BackupRecord> records;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    for (const std::string& userFolder : userFolders) {
        std::vector<std::string> indexes;
        FindIndexFiles(backup.fd, userFolder, indexes);
        if (indexes.empty()) continue;
        // The first "###" splits the name: "Front Desk###fd01" gives label "Front Desk" and key
        // "fd01". Without it, the whole name serves as both.
        const auto split = userFolder.find("###");
        const std::string label = split == std::string::npos ? userFolder : userFolder.substr(0, split);
        const std::string key = split == std::string::npos ? userFolder : userFolder.substr(split + 3);
        for (const std::string& index : indexes) {
            if (!vaultState) {
                ComPtr<IPromptVault> vault;
                vaultState = OpenPromptVault(true, vault.Put());
                if (SUCCEEDED(*vaultState)) {
                    vaultState = vault->get_DefaultLanguage(Bstr(u"System"), &defaultLanguage);
                    // S_FALSE marks a store that was reached but did not give its language, which
                    // gets a different message below from a store that could not be opened.
                    if (FAILED(*vaultState)) vaultState = S_FALSE; // the store was reached
                }
            }
            if (*vaultState == S_FALSE) {
                prompter_.Message(ConsoleText(IDS_ERR_READING), IRunPrompter::Icon::Error);
                continue;
            }
            if (FAILED(*vaultState)) {
                prompter_.Message(ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE), IRunPrompter::Icon::Error);
                continue;
            }
            ReadIndexFile(backup.fd, base, index, key, label, defaultLanguage, records, refused_);
        }
    }

    // The tree is built by comparing each record only with the one before, so records of one
    // service, and within it of one user, must be adjacent. The comparisons below ignore case just
    // as the sort does.
    std::stable_sort(records.begin(), records.end(), [](const BackupRecord& a, const BackupRecord& b) {
        if (int c = CompareNoCase(a.service, b.service)) return c < 0;
        if (int c = CompareNoCase(a.userKey, b.userKey)) return c < 0;
        if (int c = CompareNoCase(a.item, b.item)) return c < 0;
        return a.language < b.language;
    });
    BackupService* service = nullptr;
    BackupUser* user = nullptr;
    for (BackupRecord& record : records) {
        const bool newService = !service || CompareNoCase(record.service, service->name) != 0;
        if (newService) {
            services_.push_back(std::make_unique<BackupService>());
            service = services_.back().get();
            service->name = record.service;
            service->label = record.serviceLabel;
        }
        // A new service always starts a new user node, even for the same key, because users hang
        // below their service. Testing newService first also keeps the null user of the first
        // round from being read.
        if (newService || CompareNoCase(record.userKey, user->key) != 0) {
            service->users.push_back(std::make_unique<BackupUser>());
            user = service->users.back().get();
            user->key = record.userKey;
            user->label = record.userLabel;
            user->service = record.service;
            user->serviceLabel = record.serviceLabel;
        }
        // First() needs at least one version. Each prompt gets its first at the end of the round
        // that creates it, so none is empty here. If prompt and language occur twice, the record
        // read later replaces the earlier one.
        auto same = std::find_if(user->prompts.begin(), user->prompts.end(),
                                 [&](const auto& p) { return p->First().item == record.item; });
        if (same == user->prompts.end()) {
            user->prompts.push_back(std::make_unique<BackupPrompt>());
            user->prompts.back()->user = user;
            // The push may have moved the vector's storage, so the iterator is taken again.
            same = user->prompts.end() - 1;
        }
        (*same)->versions[record.language] = std::move(record);
    }
    if (refused_)
        prompter_.Message(PromptEditing::FormatText(ConsoleText(IDS_BACKUP_RECORDS_REFUSED), {std::to_string(refused_)}),
                          IRunPrompter::Icon::Warning);
}

// A user holds no pointer to its service, so the node is found by address. Null means the user is
// not part of this model.
BackupService* BackupModel::ServiceOf(const BackupUser& user) const
{
    for (const auto& s : services_)
        for (const auto& u : s->users)
            if (u.get() == &user) return s.get();
    return nullptr;
}

// Works from the bottom up: the root is derived from the service states, so the service must be
// settled first. The caller has already set the user states.
void BackupModel::RecomputeUp(BackupService& service)
{
    std::vector<CheckState> states;
    for (const auto& u : service.users) states.push_back(u->state);
    service.state = ParentState(states);
    states.clear();
    for (const auto& s : services_) states.push_back(s->state);
    root_ = ParentState(states);
}

void BackupModel::SetRootState(CheckState state)
{
    // All levels receive the same state, so nothing needs recomputing.
    root_ = state;
    for (const auto& s : services_) {
        s->state = state;
        for (const auto& u : s->users) {
            u->state = state;
            for (const auto& p : u->prompts) p->state = state;
        }
    }
}

void BackupModel::SetServiceState(BackupService& service, CheckState state)
{
    service.state = state;
    for (const auto& u : service.users) {
        u->state = state;
        for (const auto& p : u->prompts) p->state = state;
    }
    std::vector<CheckState> states;
    for (const auto& s : services_) states.push_back(s->state);
    root_ = ParentState(states);
}

void BackupModel::SetUserState(BackupUser& user, CheckState state)
{
    user.state = state;
    for (const auto& p : user.prompts) p->state = state;
    // The prompts below already agree with the user; only the service and the root have to follow.
    if (BackupService* s = ServiceOf(user)) RecomputeUp(*s);
}

void BackupModel::SetPromptState(BackupPrompt& prompt, CheckState state)
{
    prompt.state = state;
    std::vector<CheckState> states;
    for (const auto& p : prompt.user->prompts) states.push_back(p->state);
    // The user's state must be stored before RecomputeUp, which reads it to derive the service.
    prompt.user->state = ParentState(states);
    if (BackupService* s = ServiceOf(*prompt.user)) RecomputeUp(*s);
}

std::vector<BackupRecord> BackupModel::CollectChecked(const std::vector<std::int32_t>* languages) const
{
    std::vector<BackupRecord> out;
    for (const auto& s : services_) {
        // Only unchecked branches are skipped. A node in the third state still has checked prompts
        // somewhere below.
        if (s->state == kUnchecked) continue;
        for (const auto& u : s->users) {
            if (u->state == kUnchecked) continue;
            for (const auto& p : u->prompts) {
                if (p->state != kChecked) continue;
                // A null language list takes every version, while an empty list takes none.
                for (const auto& [language, record] : p->versions)
                    if (!languages || std::find(languages->begin(), languages->end(), language) != languages->end())
                        out.push_back(record);
            }
        }
    }
    return out;
}

std::vector<std::int32_t> BackupModel::CheckedLanguages() const
{
    std::vector<std::int32_t> out;
    // Languages appear once each, in the order in which the checked records first show them.
    for (const BackupRecord& r : CollectChecked())
        if (std::find(out.begin(), out.end(), r.language) == out.end()) out.push_back(r.language);
    return out;
}

} // namespace KELvo::PromptVaultConsole
