/*
 * Turns text into an authenticated, Base64-coded blob and back, with a 32-byte key kept in a file
 * for the user or for the machine. ProtectText gets its key from LoadKey, which makes the file on
 * first use; UnprotectText reads the scope byte in the blob to find the same file and never makes
 * one. The byte layout is shared by both directions, so a change to an offset or size in one must
 * be matched in the other, and blobs already stored would stop opening. Key and plaintext buffers
 * in these two functions are wiped once the cipher has run.
 */
#include "Components/SetupKit/StringProtection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/SystemErrors.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Com/Guid.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Registry/HiveFile.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::SetupKit {

namespace {

constexpr char kMagic[4] = {'K', 'P', 'S', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kGuidSize = 16;
// 12 bytes is the default GCM nonce length in OpenSSL, which is why neither direction sets a
// length on the cipher context.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 4 + 1 + 16 + 12 = 33 bytes stand before the ciphertext: scope at offset 4, GUID at 5, nonce at
// 21.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + kGuidSize + kNonceSize;
// Scope values are written into stored blobs, so they must keep their numbers.
constexpr std::uint8_t kUserScope = 0;
constexpr std::uint8_t kMachineScope = 1;

using Key = std::array<unsigned char, kKeySize>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Reads the key file: exactly 32 bytes of a regular file, not a link. A user's key must be
// his own and nobody else's to read, or it was not made here.
bool ReadKey(const std::filesystem::path& file, bool machine, Key& key, int* error)
{
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat st {};
    // Starts at -1 so that a file refused by the checks below ends in the same EINVAL as a short
    // read.
    ssize_t got = -1;
    // The checks run on the open descriptor, not the path, so they describe the very file that is
    // then read. For a user key, 077 refuses any group or other permission: 0600 passes, 0640 does
    // not.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize) &&
        (machine || (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)))
        got = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(kKeySize)) {
        *error = EINVAL;
        return false;
    }
    return true;
}

// Makes the key file with its mode and group under a temporary name, then links it in
// place, so a reader never sees a partial key and two first users agree on one key.
int CreateKey(const std::filesystem::path& file, bool machine)
{
    Key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return EIO;
    // The temporary name lies beside the final one because link cannot cross file systems.
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = 0;
    // mkostemp creates the file as 0600, and the group is set before fchmod widens the mode to
    // 0640, so the creator's group gets no early access when the change succeeds.
    if (machine) {
        gid_t gid = Platform::ServerGroup();
        if (gid != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
            // Not a member of the group: the file keeps the creator's group.
        }
    }
    // fsync comes before the link, so the final name is not given to data still waiting to be
    // written. A short write may leave errno at 0, hence the fallback to EIO.
    if (::fchmod(fd, machine ? 0640 : 0600) != 0 || ::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
        ::fsync(fd) != 0)
        e = errno ? errno : EIO;
    ::close(fd);
    OPENSSL_cleanse(key.data(), key.size());
    // link refuses an existing name, where rename would replace a key that may already have
    // protected something. EEXIST therefore counts as success: another process was first, and
    // LoadKey goes on to read that key.
    if (e == 0 && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST)
        e = errno;
    ::unlink(temp.c_str());
    return e;
}

// Returns 0 or an errno value, as CreateKey does, so LoadKey can treat both alike. Any failure on
// the user's side becomes EACCES, which callers see as access denied.
int PrepareFolder(bool machine, const std::filesystem::path& file)
{
    if (machine)
        return Platform::MakeStateFolder(file.parent_path(), 02750);
    // The user's folder is his settings hive's, made as the store makes it.
    Platform::LONG rc = Platform::Registry::PrepareHiveFile(Platform::Registry::HiveFilePath(Platform::Registry::RootKey::CurrentUser),
                                                  false);
    return rc == Platform::ERROR_SUCCESS ? 0 : EACCES;
}

// Returns the key of the given scope or raises ComError. The caller owns the returned copy and
// wipes it. ProtectText passes create as true; UnprotectText passes false, since a new key could
// not open an old blob.
Key LoadKey(std::uint8_t scope, bool create)
{
    const bool machine = scope == kMachineScope;
    const std::filesystem::path file = machine ? MachineProtectionKeyFile() : UserProtectionKeyFile();
    Key key;
    int error = 0;
    if (ReadKey(file, machine, key, &error))
        return key;
    // Creation follows ENOENT alone. A key file that exists but is unreadable or malformed is an
    // error, because replacing it would make everything protected under it unreadable for good.
    if (create && error == ENOENT) {
        error = PrepareFolder(machine, file);
        if (error == 0)
            error = CreateKey(file, machine);
        // The key is read back from the file instead of being handed over by CreateKey, as another
        // process may have put its own in place first.
        if (error == 0 && ReadKey(file, machine, key, &error))
            return key;
    }
    // For example, a key file of 31 bytes gives EINVAL and so ERROR_INVALID_DATA.
    RaiseComError(HresultFromWin32(Win32ErrorOfErrno(error)), nullptr);
}

// The associated data is the GUID's text form, not its 16 raw bytes. Both directions must build it
// here, or the tag will not match.
std::string Aad(const std::uint8_t* guidBytes)
{
    Platform::GUID g;
    std::memcpy(&g, guidBytes, kGuidSize);
    return Platform::GuidToString(g);
}

} // namespace

std::filesystem::path UserProtectionKeyFile()
{
    const std::filesystem::path hive = Platform::Registry::HiveFilePath(Platform::Registry::RootKey::CurrentUser);
    // Under a moved state root the users' hives share one folder: each key is then named
    // after its user, as the hives are.
    if (hive.filename().string().starts_with("user-"))
        return hive.parent_path() / ("protect-" + std::to_string(::geteuid()) + ".key");
    return hive.parent_path() / "protect.key";
}

std::filesystem::path MachineProtectionKeyFile()
{
    return Platform::StateDir() / "secrets" / "protect.key";
}

// Builds the whole blob in one buffer: header first, then ciphertext of the same length as the
// plaintext, then the tag. A two-character text has 4 plaintext bytes and gives 33 + 4 + 16 = 53
// bytes before Base64.
Platform::Bstr ProtectText(const Platform::Bstr& text, bool forCurrentUser)
{
    const std::uint8_t scope = forCurrentUser ? kUserScope : kMachineScope;
    Key key = LoadKey(scope, true);
    std::string plain;
    // Low byte first whatever the host's byte order: U+20AC becomes AC 20. A surrogate pair is
    // simply two units.
    for (char16_t c : text.View()) {
        plain += static_cast<char>(c & 0xFF);
        plain += static_cast<char>(c >> 8);
    }
    std::string blob(kHeaderSize + plain.size() + kTagSize, '\0');
    auto* b = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(b, kMagic, sizeof kMagic);
    b[4] = scope;
    Platform::GUID guid = Platform::NewGuid();
    static_assert(sizeof guid == kGuidSize);
    std::memcpy(b + 5, &guid, kGuidSize);
    unsigned char* nonce = b + 5 + kGuidSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        ThrowComError(Platform::E_FAIL);
    const std::string aad = Aad(b + 5);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The order of calls matters: the associated data goes in through an update with no output
    // buffer before any plaintext, and the tag can be fetched only after the final call.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), b + kHeaderSize, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), b + kHeaderSize + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  b + kHeaderSize + plain.size()) == 1;
    // Wiping comes before the check of ok, so the failure path is covered too.
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok)
        ThrowComError(Platform::E_FAIL);
    std::string encoded = Platform::Mail::EncodeBase64(blob, false);
    if (encoded.empty())
        ThrowComError(Platform::E_FAIL);
    return Platform::Bstr::FromUtf8(encoded);
}

// Undoes ProtectText, leaving *out empty unless everything succeeds. Every refusal gives the same
// E_FAIL, so a caller cannot tell a missing key from a damaged text.
Platform::HRESULT UnprotectText(const Platform::Bstr& protectedText, Platform::Bstr* out)
{
    *out = Platform::Bstr();
    if (protectedText.Empty())
        return Platform::S_OK;
    std::string narrow;
    for (char16_t c : protectedText.View())
        if (c < 0x80)
            narrow += static_cast<char>(c);
    std::string blob = Platform::Mail::DecodeBase64(narrow);
    // The shortest valid blob is 33 + 16 = 49 bytes, a protected empty text. This check also keeps
    // the subtraction for cipherSize below from wrapping.
    if (blob.size() < kHeaderSize + kTagSize || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0)
        return Platform::E_FAIL;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const std::uint8_t scope = b[4];
    if (scope != kUserScope && scope != kMachineScope)
        return Platform::E_FAIL;
    Key key;
    // The Win32 error carried by LoadKey is dropped here on purpose of the uniform result: no key
    // reads as E_FAIL like any other refusal.
    try {
        key = LoadKey(scope, false);
    } catch (const Platform::ComError&) {
        return Platform::E_FAIL;
    }
    const std::string aad = Aad(b + 5);
    const std::size_t cipherSize = blob.size() - kHeaderSize - kTagSize;
    std::string plain(cipherSize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    // A copy, since the control call takes a non-const pointer while blob is read through a const
    // one.
    std::string tag = blob.substr(kHeaderSize + cipherSize);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // Decryption fills plain before the tag is verified; that happens in the final call, which
    // needs the tag set beforehand. Nothing from plain may be used until ok is known.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), b + 5 + kGuidSize) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), p, &n, b + kHeaderSize, static_cast<int>(cipherSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), p + n, &n) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    // An odd byte count cannot be UTF-16 text, and the loop below reads bytes in pairs.
    if (!ok || cipherSize % 2 != 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Platform::E_FAIL;
    }
    std::u16string text;
    for (std::size_t i = 0; i < cipherSize; i += 2)
        text += static_cast<char16_t>(p[i] | p[i + 1] << 8);
    OPENSSL_cleanse(plain.data(), plain.size());
    *out = Platform::Bstr(std::move(text));
    return Platform::S_OK;
}

} // namespace KELvo::SetupKit
