// Protecting a text so that it can be kept in settings and read back later by whoever may:
// AES-256-GCM under a key of the current user (a file beside his settings hive, his own and
// mode 0600; named after his uid where the users' hives share a folder) or of
// the machine (a file under the state root, mode 0640 with the server's group, so whoever
// may read machine settings may unprotect it). A fresh GUID's registry form is the
// associated data and a random 96-bit nonce is used for every protection, so two
// protections of one text differ. The protected form is Base64 (RFC 4648, no line breaks) of
//
//   "KPS1", the scope (0 user, 1 machine), the GUID (16 bytes), the nonce, the ciphertext,
//   the tag (16 bytes)
//
// The plaintext is the text's UTF-16 code units, little-endian.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Bstr.h"

#include <filesystem>

namespace KELvo::SetupKit {

std::filesystem::path UserProtectionKeyFile();
std::filesystem::path MachineProtectionKeyFile();

// Raises ComError: a key that cannot be read or made gives its Win32 error as an HRESULT.
Platform::Bstr ProtectText(const Platform::Bstr& text, bool forCurrentUser);
// S_OK and a null text for a null or empty one; E_FAIL without a description for anything
// that does not unprotect (a foreign text, a changed byte, another key, no key at all).
Platform::HRESULT UnprotectText(const Platform::Bstr& protectedText, Platform::Bstr* out);

} // namespace KELvo::SetupKit
