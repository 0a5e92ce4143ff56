// The owner's entry in an owner folder's ACL: what the folder's security descriptor entry
// with full rights, inherited by files and subfolders, is on a POSIX file system.
#include "Components/Common/Security/Identities.h"
#include "Components/PromptVault/VaultManager.h"

#include <charconv>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

namespace KELvo::PromptVault {

namespace {

struct AclHolder {
    acl_t acl = nullptr;
    ~AclHolder()
    {
        if (acl) acl_free(acl);
    }
};

// Unix users and groups are S-1-22-1-<uid> and S-1-22-2-<gid>.
bool UnixIdOfSid(std::string_view sid, acl_tag_t* tag, id_t* id)
{
    std::string_view rest;
    if (sid.starts_with("S-1-22-1-")) {
        *tag = ACL_USER;
        rest = sid.substr(9);
    } else if (sid.starts_with("S-1-22-2-")) {
        *tag = ACL_GROUP;
        rest = sid.substr(9);
    } else {
        return false;
    }
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size() || value > 0xFFFFFFFEul) return false;
    *id = static_cast<id_t>(value);
    return true;
}

// The ACL with the one entry for the id replaced by full rights, the mask recomputed.
bool WithEntry(acl_t* acl, acl_tag_t tag, id_t id)
{
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t t;
        if (acl_get_tag_type(entry, &t) != 0 || t != tag) continue;
        auto* q = static_cast<id_t*>(acl_get_qualifier(entry));
        const bool same = q && *q == id;
        if (q) acl_free(q);
        if (same) {
            if (acl_delete_entry(*acl, entry) != 0) return false;
            break;
        }
    }
    acl_permset_t perms;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 || acl_set_qualifier(entry, &id) != 0 ||
        acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0 || acl_add_perm(perms, ACL_READ) != 0 ||
        acl_add_perm(perms, ACL_WRITE) != 0 || acl_add_perm(perms, ACL_EXECUTE) != 0 ||
        acl_set_permset(entry, perms) != 0)
        return false;
    return acl_calc_mask(acl) == 0;
}

} // namespace

void GrantOwnerFolderAccess(std::u16string_view owner, const std::filesystem::path& folder)
{
    Bstr sid;
    if (!Security::AccountIDToStringSid(owner, &sid) || !Security::IsStringSid(sid.View()))
        ThrowAssertionFailed(Platform::E_FAIL, "spSID.IsValid()");
    acl_tag_t tag;
    id_t id;
    if (!UnixIdOfSid(sid.Utf8(), &tag, &id)) return; // not an account of this machine
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        ThrowAssertionFailed(Platform::E_FAIL, "INVALID_HANDLE_VALUE != hFile");
    AclHolder access, defaults;
    access.acl = acl_get_file(folder.c_str(), ACL_TYPE_ACCESS);
    if (!access.acl) ThrowAssertionFailed(Platform::E_FAIL, "ERROR_SUCCESS == r");
    defaults.acl = acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT);
    // A folder without default entries starts them from its access entries.
    if (!defaults.acl || acl_entries(defaults.acl) <= 0) {
        if (defaults.acl) acl_free(defaults.acl);
        defaults.acl = acl_dup(access.acl);
    }
    if (!defaults.acl || !WithEntry(&access.acl, tag, id) || !WithEntry(&defaults.acl, tag, id))
        ThrowAssertionFailed(Platform::E_FAIL, "ERROR_SUCCESS == r2");
    if (acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, access.acl) != 0 ||
        acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, defaults.acl) != 0)
        ThrowAssertionFailed(Platform::E_FAIL, "ERROR_SUCCESS == ::SetSecurityInfo(hFile, SE_FILE_OBJECT, "
                                               "DACL_SECURITY_INFORMATION, NULL, NULL, spNewDACL, NULL)");
}

} // namespace KELvo::PromptVault
