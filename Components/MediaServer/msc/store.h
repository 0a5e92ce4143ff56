// The media server's configuration tree in the settings store: the root key, places in the
// tree, the typed values and the key operations the records are made of.
//
// Every read goes to the store and every write is immediate: nothing is cached, and several
// writes are one change only inside a write scope of the store (record.h saves through one).
// Several programs (the media service, the toolkit, the consoles) open the tree
// on their own and meet only through the reload signal (reload.h). Results are HRESULTs made
// from the store's Win32 codes; texts go through the stored text form (reg_string.h), whose
// decoding exceptions leave the string reader as they are.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msc {

using Platform::HRESULT;

// Below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view configuration_root_path = "software\\VORQUEN\\Dored Everer\\configuration";

// A place in the tree (a record, a node or a directory): its label, the key's name below its
// parent (empty for the root), and its key. Copies share the key.
struct reg_record {
    std::string label;
    Platform::Registry::Key key;
};

// The root, opened, or created when it cannot be opened. When neither works the key is left
// unopened and every later operation on the tree fails with the store's error.
reg_record open_configuration_root();

// Texts: REG_SZ only (another type is E_FAIL); out changes only on success.
HRESULT reg_read_string(const reg_record& record, std::string_view name, std::string& out);
HRESULT reg_write_string(const reg_record& record, std::string_view name, std::string_view text);
// Integers (any stored type of at most 4 bytes).
HRESULT reg_read_dword(const reg_record& record, std::string_view name, std::uint32_t& out);
HRESULT reg_write_dword(const reg_record& record, std::string_view name, std::uint32_t value);
// Flags: any non-zero value is true; a failed read gives false.
HRESULT reg_read_bool(const reg_record& record, std::string_view name, bool& out);
HRESULT reg_write_bool(const reg_record& record, std::string_view name, bool value);
// Time stamps: 8 bytes of REG_BINARY (any stored type of at most 8 bytes is read).
HRESULT reg_read_int64(const reg_record& record, std::string_view name, std::int64_t& out);
HRESULT reg_write_int64(const reg_record& record, std::string_view name, std::int64_t value);
HRESULT reg_delete_value(const reg_record& record, std::string_view name);
// Deletes the subkey with everything below it.
HRESULT reg_delete_subkey(const reg_record& record, std::string_view name);

// A node or directory below the parent: opened, or created when missing. False when it can be
// neither.
bool open_node(const reg_record& parent, std::string_view name, reg_record& out);
// The same, raising msc_not_found_error.
reg_record node(const reg_record& parent, std::string_view name);
// A record of a directory by its label; never creates. False when there is none, or when the
// label is not one a record can have (empty, or holding a backslash, which the store would
// read as a path).
bool find_record(const reg_record& directory, std::string_view label, reg_record& out);
// A new record's key under the label (opened when it exists). Raises msc_constraint_violation
// for a label a record cannot have, msc_not_found_error when the key cannot be created.
reg_record create_record(const reg_record& directory, std::string_view label);
// The labels of the subkeys, in the store's order.
HRESULT list_subkeys(const reg_record& record, std::vector<std::string>& labels);
// The names of the values, in the store's order (the unnamed default value as the empty name).
HRESULT list_values(const reg_record& record, std::vector<std::string>& names);
// Deletes every subkey, or every value; the key itself stays.
void clear_subkeys(const reg_record& record);
void clear_values(const reg_record& record);

// A record as one read of the store found it, with its sub-records: its label (a sub-record's
// name as stored; the label the record read was opened by), its values and its subkeys in the
// store's order. The typed reads below give from it what the reads of a key would have given
// from the store at that moment.
struct stored_record {
    std::string label;
    std::vector<std::pair<std::string, Platform::Registry::ValueData>> values;
    std::vector<stored_record> subkeys;
};

// The record with everything below it, in one walk of the store: one state of it, however
// other processes write meanwhile, at the cost of one read rather than one per value.
HRESULT read_record(const reg_record& record, stored_record& out);
// The records of the directory likewise, each with everything below it, in one walk, in the
// store's order (as list_subkeys gives their labels).
HRESULT read_records(const reg_record& directory, std::vector<stored_record>& records);
// The sub-record by its name, compared as the store compares names; null when there is none.
const stored_record* find_record(const stored_record& record, std::string_view name);
HRESULT reg_read_string(const stored_record& record, std::string_view name, std::string& out);
HRESULT reg_read_dword(const stored_record& record, std::string_view name, std::uint32_t& out);
HRESULT reg_read_bool(const stored_record& record, std::string_view name, bool& out);
HRESULT reg_read_int64(const stored_record& record, std::string_view name, std::int64_t& out);

} // namespace msc
