// The record machinery of the configuration tree: how a schema's fields become values and
// subkeys of the store and back.
//
// A schema lists its fields in record order, each bound to a member of the schema's in-memory
// record (mem_record<S>); a field is named by its tag, which carries the stored name, the
// type, the read rule and the value a new record is created with. A record in the store is a
// place (reg_record, store.h): read<Tag>, test<Tag> and write<Tag> go straight to its values,
// load<S> copies the whole record into memory and save writes it back. Directories hold one
// record per subkey (one text per value for terminals), named by the record's label.
//
// Saves and adds run in one write scope of the store: a reader sees the directory or record
// before or after, never half written, and a writer that dies or throws halfway leaves it as
// it was.
#pragma once
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/store.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace msc {

enum class field_type { text, integer, flag, enumeration, ipv4, timestamp, dpattern };
enum class field_kind { value, record, node, directory, terminals };
// What a value field gives when it cannot be read: an error, its fixed default, or the
// record's label.
enum class read_rule { required, optional, label };
enum class field_constraint { none, dpattern, telephone, lower_bound, upper_bound };

template <field_type T>
struct field_value {
    using type = std::int32_t;
};
template <>
struct field_value<field_type::text> {
    using type = std::string;
};
template <>
struct field_value<field_type::dpattern> {
    using type = std::string;
};
template <>
struct field_value<field_type::flag> {
    using type = bool;
};
template <>
struct field_value<field_type::ipv4> {
    using type = std::uint32_t; // the four octets in network order as they lie in memory
};
template <>
struct field_value<field_type::timestamp> {
    using type = std::int64_t; // FILETIME, UTC; 0 = none
};

// The base of a value field's tag; the tag adds name, rule, fallback (unless required or
// label) and initial (or initial_is_label).
template <field_type T, field_constraint C = (T == field_type::dpattern ? field_constraint::dpattern : field_constraint::none)>
struct value_tag {
    static constexpr field_kind kind = field_kind::value;
    static constexpr field_type type = T;
    static constexpr field_constraint constraint = C;
    using value_type = typename field_value<T>::type;
};

// A field of schema S's record: the tag and the member holding it.
template <class Tag, class Record, class Member>
struct field {
    using tag = Tag;
    using member_type = Member;
    Member Record::*member;
};
template <class Tag, class Record, class Member>
constexpr field<Tag, Record, Member> bind_field(Member Record::*member)
{
    return {member};
}

// The in-memory form of a schema: a struct with the label and one member per field.
template <class S>
using mem_record = typename S::record;
template <class S>
using record_map = std::map<std::string, mem_record<S>>; // ordered byte-wise by label
using terminal_map = std::map<std::string, std::string>;

// How a directory's editors treat its entries: edited in place, or only added and removed.
struct simple_edit_policy {
    static constexpr bool edits_in_place = true;
};
struct no_edit_policy {
    static constexpr bool edits_in_place = false;
};

// How a new record gets its label: the caller's, or a new random GUID as 32 lower-case
// hexadecimal digits.
struct default_create_policy {
    static std::string label(std::string given) { return given; }
};
std::string generated_label();
struct unnamed_record_create_policy {
    static std::string label(const std::string&) { return generated_label(); }
};
struct unnamed_terminal_create_policy {
    static std::string label(const std::string&) { return generated_label(); }
};

namespace detail {

template <class Tag, class Fields, std::size_t I = 0>
constexpr std::size_t field_index()
{
    static_assert(I < std::tuple_size_v<Fields>, "the tag is not a field of this schema");
    if constexpr (std::is_same_v<typename std::tuple_element_t<I, Fields>::tag, Tag>)
        return I;
    else
        return field_index<Tag, Fields, I + 1>();
}

template <class S, class F>
void for_each_field(F&& f)
{
    std::apply([&](const auto&... fields) { (f(fields), ...); }, S::fields);
}

template <class Tag>
typename Tag::value_type fallback_of(std::string_view label)
{
    if constexpr (Tag::rule == read_rule::label)
        return typename Tag::value_type(label);
    else
        return typename Tag::value_type(Tag::fallback);
}

template <class Tag>
typename Tag::value_type initial_of(std::string_view label)
{
    if constexpr (requires { Tag::initial_is_label; })
        return typename Tag::value_type(label);
    else
        return typename Tag::value_type(Tag::initial);
}

HRESULT read_value(const reg_record& record, std::string_view name, std::string& out);
HRESULT read_value(const reg_record& record, std::string_view name, std::int32_t& out);
HRESULT read_value(const reg_record& record, std::string_view name, std::uint32_t& out);
HRESULT read_value(const reg_record& record, std::string_view name, bool& out);
HRESULT read_value(const reg_record& record, std::string_view name, std::int64_t& out);
HRESULT read_value(const stored_record& record, std::string_view name, std::string& out);
HRESULT read_value(const stored_record& record, std::string_view name, std::int32_t& out);
HRESULT read_value(const stored_record& record, std::string_view name, std::uint32_t& out);
HRESULT read_value(const stored_record& record, std::string_view name, bool& out);
HRESULT read_value(const stored_record& record, std::string_view name, std::int64_t& out);
HRESULT write_value(const reg_record& record, std::string_view name, const std::string& value);
HRESULT write_value(const reg_record& record, std::string_view name, std::int32_t value);
HRESULT write_value(const reg_record& record, std::string_view name, std::uint32_t value);
HRESULT write_value(const reg_record& record, std::string_view name, bool value);
HRESULT write_value(const reg_record& record, std::string_view name, std::int64_t value);

// The constraints that need only the value; msc_error when it fails.
void check_dpattern(std::string_view text);
void check_telephone(std::string_view text);
void check_label(std::string_view label);

// The store's write scope around a body: committed when the body returns, nothing left when
// it throws; a scope that cannot commit is msc_error.
class write_scope {
public:
    explicit write_scope(const reg_record& record);
    ~write_scope();
    write_scope(const write_scope&) = delete;
    write_scope& operator=(const write_scope&) = delete;
    void commit();

private:
    Platform::Registry::WriteScope scope_;
};

// The subkey below the parent, created when missing; `created` tells which.
bool open_or_create(const reg_record& parent, std::string_view name, reg_record& out, bool& created);

// Value names of a key for a terminal directory, subkey names for a record directory.
std::vector<std::string> list_names(const reg_record& directory, bool values);

} // namespace detail

// ---- In memory ----

template <class Tag, class R>
const auto& get(const R& record)
{
    using S = typename R::schema_type;
    constexpr std::size_t i = detail::field_index<Tag, std::remove_cvref_t<decltype(S::fields)>>();
    return record.*(std::get<i>(S::fields).member);
}

template <class Tag, class R>
auto& get(R& record)
{
    using S = typename R::schema_type;
    constexpr std::size_t i = detail::field_index<Tag, std::remove_cvref_t<decltype(S::fields)>>();
    return record.*(std::get<i>(S::fields).member);
}

// Sets a field of an in-memory record after its constraint: msc_error leaves the record as
// it was.
template <class Tag, class R>
void set(R& record, typename Tag::value_type value)
{
    if constexpr (Tag::constraint == field_constraint::dpattern) {
        detail::check_dpattern(value);
    } else if constexpr (Tag::constraint == field_constraint::telephone) {
        detail::check_telephone(value);
    } else if constexpr (Tag::constraint == field_constraint::lower_bound) {
        if (value > get<typename Tag::partner>(record))
            throw msc_error();
    } else if constexpr (Tag::constraint == field_constraint::upper_bound) {
        if (value < get<typename Tag::partner>(record))
            throw msc_error();
    }
    get<Tag>(record) = std::move(value);
}

// A new record under the label, holding the values it is created with; its nested records
// hold theirs, its directories are empty.
template <class S>
mem_record<S> new_record(std::string label)
{
    mem_record<S> record{};
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value)
            record.*(f.member) = detail::initial_of<Tag>(label);
        else if constexpr (Tag::kind == field_kind::record || Tag::kind == field_kind::node)
            record.*(f.member) = new_record<typename Tag::schema>(std::string(Tag::name));
    });
    record.label = std::move(label);
    return record;
}

// ---- In the store ----

// The value field as its read rule says: the stored value, its default, or
// msc_not_found_error; a malformed stored text raises the codec's exception. The record is
// a place in the store or one read from it (stored_record).
template <class Tag, class Place>
typename Tag::value_type read(const Place& record)
{
    static_assert(Tag::kind == field_kind::value);
    typename Tag::value_type value{};
    if (Platform::SUCCEEDED(detail::read_value(record, Tag::name, value)))
        return value;
    if constexpr (Tag::rule == read_rule::required)
        throw msc_not_found_error();
    else
        return detail::fallback_of<Tag>(record.label);
}

// Whether the value can be read.
template <class Tag, class Place>
bool test(const Place& record)
{
    typename Tag::value_type value{};
    return Platform::SUCCEEDED(detail::read_value(record, Tag::name, value));
}

// Writes the one value after its constraint (msc_error leaves the stored value as it was);
// the store's result.
template <class Tag>
HRESULT write(const reg_record& record, const typename Tag::value_type& value)
{
    static_assert(Tag::kind == field_kind::value);
    if constexpr (Tag::constraint == field_constraint::lower_bound || Tag::constraint == field_constraint::upper_bound) {
        // The other bound is read and this one written in one transaction, so no writer of
        // the other bound slips in between.
        detail::write_scope scope(record);
        try {
            const auto other = read<typename Tag::partner>(record);
            if (Tag::constraint == field_constraint::lower_bound ? value > other : value < other)
                throw msc_error();
        } catch (const msc_not_found_error&) {
            // No other bound stored yet: nothing to keep in order.
        }
        const HRESULT hr = detail::write_value(record, Tag::name, value);
        scope.commit();
        return hr;
    } else {
        if constexpr (Tag::constraint == field_constraint::dpattern)
            detail::check_dpattern(value);
        else if constexpr (Tag::constraint == field_constraint::telephone)
            detail::check_telephone(value);
        return detail::write_value(record, Tag::name, value);
    }
}

// Writes the values a new record of S gets (not its nested records or directories).
template <class S>
void write_initial_values(const reg_record& record)
{
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value)
            (void)detail::write_value(record, Tag::name, detail::initial_of<Tag>(record.label));
    });
}

// A node, nested record or directory below the parent, created when missing; false when it
// can be neither opened nor created. A node of the root created here gets its create values
// in the same transaction as its key, so no reader finds it without them; nested records and
// directories are created empty.
template <class Tag>
bool open(const reg_record& parent, reg_record& out)
{
    static_assert(Tag::kind != field_kind::value);
    if constexpr (Tag::kind == field_kind::node) {
        if (find_record(parent, Tag::name, out))
            return true;
        try {
            detail::write_scope scope(parent);
            bool created = false;
            reg_record made;
            if (!detail::open_or_create(parent, Tag::name, made, created))
                return false;
            if (created)
                write_initial_values<typename Tag::schema>(made);
            scope.commit();
            out = std::move(made);
            return true;
        } catch (const msc_error&) {
            return false;
        }
    } else {
        return open_node(parent, Tag::name, out);
    }
}

template <class Tag>
reg_record node(const reg_record& parent)
{
    reg_record out;
    if (!open<Tag>(parent, out))
        throw msc_not_found_error();
    return out;
}

template <class S>
mem_record<S> load(const reg_record& record);
template <class DirTag, bool = DirTag::kind == field_kind::terminals>
struct directory_map_of {
    using type = record_map<typename DirTag::schema>;
};
template <class DirTag>
struct directory_map_of<DirTag, true> {
    using type = terminal_map;
};
template <class DirTag>
using directory_map = typename directory_map_of<DirTag>::type;

template <class DirTag>
directory_map<DirTag> load_directory(const reg_record& directory);

// Copies the record into memory, every field in record order by its read rule; nested
// records and directories are opened (created when missing) and loaded. The first required
// value that is missing ends the load with msc_not_found_error.
template <class S>
mem_record<S> load(const reg_record& record)
{
    mem_record<S> loaded{};
    loaded.label = record.label;
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value)
            loaded.*(f.member) = read<Tag>(record);
        else if constexpr (Tag::kind == field_kind::record || Tag::kind == field_kind::node)
            loaded.*(f.member) = load<typename Tag::schema>(node<Tag>(record));
        else
            loaded.*(f.member) = load_directory<Tag>(node<Tag>(record));
    });
    return loaded;
}

// The same from a record read whole (read_records), under the label given (a sub-record's is
// its field's name, as node<Tag> names it). A sub-record the read did not find is
// msc_not_found_error: the caller reads the store, which creates it.
template <class S>
mem_record<S> load(const stored_record& record, std::string_view label)
{
    mem_record<S> loaded{};
    loaded.label = std::string(label);
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value) {
            if constexpr (Tag::rule == read_rule::label) {
                typename Tag::value_type value{};
                loaded.*(f.member) = Platform::SUCCEEDED(detail::read_value(record, Tag::name, value))
                                         ? std::move(value)
                                         : detail::fallback_of<Tag>(label);
            } else {
                loaded.*(f.member) = read<Tag>(record);
            }
        } else if constexpr (Tag::kind == field_kind::record || Tag::kind == field_kind::node) {
            const stored_record* sub = find_record(record, Tag::name);
            if (!sub)
                throw msc_not_found_error();
            loaded.*(f.member) = load<typename Tag::schema>(*sub, Tag::name);
        } else {
            static_assert(Tag::kind == field_kind::record, "records holding directories are loaded from the store");
        }
    });
    return loaded;
}

template <class DirTag, class Map>
void save_directory(const Map& entries, const reg_record& directory);

namespace detail {

// Every field in record order; with Checked, after its constraint. A record's create values
// are written without the constraints (a generated label is no pattern).
template <bool Checked, class R>
void write_fields(const R& value, const reg_record& record)
{
    using S = typename R::schema_type;
    for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value) {
            if constexpr (Checked && Tag::constraint == field_constraint::dpattern)
                check_dpattern(value.*(f.member));
            else if constexpr (Checked && Tag::constraint == field_constraint::telephone)
                check_telephone(value.*(f.member));
            (void)write_value(record, Tag::name, value.*(f.member));
        } else if constexpr (Tag::kind == field_kind::record || Tag::kind == field_kind::node) {
            write_fields<Checked>(value.*(f.member), node<Tag>(record));
        } else {
            save_directory<Tag>(value.*(f.member), node<Tag>(record));
        }
    });
}

} // namespace detail

// Writes every field in record order, each nested record into its subkey and each directory
// as save_directory does, all in one transaction. A field whose constraint fails ends the
// save with msc_error and nothing of it is written; the results of single writes are not
// collected (a value that cannot be written is missing afterwards), but a transaction that
// cannot be had or committed is msc_error.
template <class R>
void save(const R& value, const reg_record& record)
{
    detail::write_scope scope(record);
    detail::write_fields<true>(value, record);
    scope.commit();
}

// ---- Directories ----

// The labels of the directory, in the store's order.
template <class DirTag>
std::vector<std::string> list(const reg_record& directory)
{
    return detail::list_names(directory, DirTag::kind == field_kind::terminals);
}

// A record of the directory by its label; never creates.
template <class DirTag>
bool find(const reg_record& directory, std::string_view label, reg_record& out)
{
    static_assert(DirTag::kind == field_kind::directory);
    return find_record(directory, label, out);
}

// Adds a record under the label its create policy gives (the caller's, or a generated one)
// and writes the values it is created with, its nested records' included, in one
// transaction. msc_constraint_violation for an empty label.
template <class DirTag>
reg_record add(const reg_record& directory, std::string label = {})
{
    static_assert(DirTag::kind == field_kind::directory);
    using S = typename DirTag::schema;
    const std::string name = DirTag::create_policy::label(std::move(label));
    detail::check_label(name);
    detail::write_scope scope(directory);
    const reg_record record = create_record(directory, name);
    detail::write_fields<false>(new_record<S>(name), record);
    scope.commit();
    return record;
}

// Adds a terminal holding the text under a generated label; the label.
template <class DirTag>
std::string add_terminal(const reg_record& directory, std::string_view text)
{
    static_assert(DirTag::kind == field_kind::terminals);
    const std::string name = DirTag::create_policy::label({});
    detail::check_label(name);
    if (Platform::FAILED(reg_write_string(directory, name, text)))
        throw msc_not_found_error();
    return name;
}

// Removes the record with everything below it, or the terminal's value.
template <class DirTag>
HRESULT remove(const reg_record& directory, std::string_view label)
{
    detail::check_label(label);
    if constexpr (DirTag::kind == field_kind::terminals)
        return reg_delete_value(directory, label);
    else
        return reg_delete_subkey(directory, label);
}

// Every record of the directory by its label (every terminal's text for terminals). An
// empty label is msc_constraint_violation; a record gone meanwhile or a terminal that is not
// a text msc_not_found_error.
template <class DirTag>
directory_map<DirTag> load_directory(const reg_record& directory)
{
    if constexpr (DirTag::kind == field_kind::terminals) {
        terminal_map loaded;
        for (const std::string& label : list<DirTag>(directory)) {
            // The unnamed value is read like any other and refused for its name only when
            // it holds a text.
            std::string text;
            if (Platform::FAILED(reg_read_string(directory, label, text)))
                throw msc_not_found_error();
            detail::check_label(label);
            loaded.emplace(label, std::move(text));
        }
        return loaded;
    } else {
        using S = typename DirTag::schema;
        record_map<S> loaded;
        for (const std::string& label : list<DirTag>(directory)) {
            detail::check_label(label);
            reg_record record;
            if (!find_record(directory, label, record))
                throw msc_not_found_error();
            loaded.emplace(label, load<S>(record));
        }
        return loaded;
    }
}

// Replaces the stored directory by the map, in one transaction: every entry's label is
// checked first (msc_constraint_violation, nothing changed), then the directory is cleared
// and each entry written in label order.
template <class DirTag, class Map>
void save_directory(const Map& entries, const reg_record& directory)
{
    for (const auto& [label, entry] : entries)
        detail::check_label(label);
    detail::write_scope scope(directory);
    if constexpr (DirTag::kind == field_kind::terminals) {
        clear_values(directory);
        for (const auto& [label, text] : entries)
            (void)reg_write_string(directory, label, text);
    } else {
        clear_subkeys(directory);
        for (const auto& [label, entry] : entries)
            save(entry, create_record(directory, label));
    }
    scope.commit();
}

} // namespace msc
