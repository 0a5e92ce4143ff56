// The configuration store's result codes (enumeration CONFIGURATION_ERRORS of its type
// library) and the ids of its events. The texts live in the SettingsStore message table,
// whose ids are these values.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>

namespace KELvo::ConfigStore {

using Platform::HRESULT;

constexpr HRESULT E_CFG_PROPERTY_NOT_FOUND = KELVO_HR(0x80040500);
constexpr HRESULT E_CFG_OBJECT_NOT_FOUND = KELVO_HR(0x80040501);
constexpr HRESULT E_CFG_CANT_CREATE_OBJECT = KELVO_HR(0x80040502);
constexpr HRESULT E_CFG_CANT_ADD_PROPERTY = KELVO_HR(0x80040503);
constexpr HRESULT E_CFG_CANT_MODIFY_PROPERTY = KELVO_HR(0x80040504);
constexpr HRESULT E_CFG_CANT_DELETE_PROPERTY = KELVO_HR(0x80040505);
constexpr HRESULT E_CFG_CANT_ENUM_PROPERTIES = KELVO_HR(0x80040506);
constexpr HRESULT E_CFG_CANT_CREATE_SESSION = KELVO_HR(0x80040507);
constexpr HRESULT E_CFG_CANT_COMMIT_SESSION = KELVO_HR(0x80040508);
constexpr HRESULT E_CFG_CANT_ROLLBACK_SESSION = KELVO_HR(0x80040509);
constexpr HRESULT E_CFG_CANT_CONVERT_ID = KELVO_HR(0x8004050A);
constexpr HRESULT E_CFG_CANT_LOCK_OBJECT = KELVO_HR(0x8004050B);
constexpr HRESULT E_CFG_CANT_UNLOCK_OBJECT = KELVO_HR(0x8004050C);
constexpr HRESULT E_CFG_OBJECT_ALREADY_LOCKED = KELVO_HR(0x8004050D);
constexpr HRESULT E_CFG_NO_STORAGE_INFO = KELVO_HR(0x8004050E);
constexpr HRESULT E_CFG_CANT_SET_SD = KELVO_HR(0x8004050F);
constexpr HRESULT E_CFG_CANT_GET_LOCK_OWNER = KELVO_HR(0x80040510);
constexpr HRESULT E_CFG_COMMIT_PROHIBITED = KELVO_HR(0x80040511);
constexpr HRESULT E_CFG_BAD_STORAGE = KELVO_HR(0x80040512);

// What a failed object read returns: the low word of E_CFG_BAD_STORAGE with both severity
// bits set, so that it has a message of its own ("... Read error: %1").
constexpr HRESULT E_CFG_READ_ERROR = KELVO_HR(0xC0040512);

// Event ids of the store's event source "Kelvo Configuration".
constexpr std::uint32_t MSG_CFG_SOURCE_DISPLAY_NAME = 0x00040100u;
// Every database error: inserts are the operation's name and the error text.
constexpr std::uint32_t EVENT_CFG_DATABASE_ERROR = 0xC0040101u;
// A refused commit whose rollback failed as well.
constexpr std::uint32_t EVENT_CFG_ROLLBACK_FAILED = 0xC0040513u;

} // namespace KELvo::ConfigStore
