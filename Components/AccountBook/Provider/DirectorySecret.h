// The directory's private data: the password of the directory account, kept under a key
// name ("L$KELvoADPassword") as a file of mode 0600 in a folder of mode 0700 below the state
// root. The file holds the text as UTF-16LE with its terminating null counted, so a reader
// gets back every stored character, that null last. Neither the text nor its length ever
// goes into an error description.
#pragma once
#include "Platform/Com/Bstr.h"

#include <filesystem>
#include <string_view>

namespace KELvo::AccountBook {

inline constexpr std::u16string_view kDirectoryPasswordKey = u"L$KELvoADPassword";

// <state root>/var/lib/kelvo/secrets
std::filesystem::path PrivateDataFolder();

// Stores the text (null: the empty text) under the key name, replacing what was there. A
// null or empty key name, or one that is not a plain file name, raises E_INVALIDARG before
// anything is touched; a failure of the file raises its HRESULT.
void StoreLsaPrivateData(const Platform::Bstr& keyName, const Platform::Bstr& text);
// The stored text with its terminating null as the last character. A bad key name or a
// null out raises E_INVALIDARG; a key never stored raises HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
void RetrieveLsaPrivateData(const Platform::Bstr& keyName, Platform::Bstr* out);

} // namespace KELvo::AccountBook
