// How the consoles' editors reach what they show: one policy per kind of target, each with a
// read and a write over both record forms (bound to the store, or in memory), keeping the
// read rules and constraints of the fields.
#pragma once
#include "Components/MediaServer/msc/configuration.h"

#include <chrono>
#include <optional>

namespace msc {

namespace detail {

// The constraint of the tag's field, given the value and a way to the other bound of the
// record (asked only for a bound); false where the write would raise msc_error.
template <class Tag, class Partner>
bool check_constraint(const typename Tag::value_type& value, Partner&& partner)
{
    try {
        if constexpr (Tag::constraint == field_constraint::dpattern) {
            check_dpattern(value);
        } else if constexpr (Tag::constraint == field_constraint::telephone) {
            check_telephone(value);
        } else if constexpr (Tag::constraint == field_constraint::lower_bound ||
                             Tag::constraint == field_constraint::upper_bound) {
            if (const auto other = partner()) {
                if (Tag::constraint == field_constraint::lower_bound ? value > *other : value < *other)
                    return false;
            }
        }
        return true;
    } catch (const msc_error&) {
        return false;
    }
}

} // namespace detail

// A whole record.
template <class S>
struct simple_data_policy {
    static mem_record<S> read(const reg_record& record) { return load<S>(record); }
    static void write(const reg_record& record, const mem_record<S>& value) { save(value, record); }
    static const mem_record<S>& read(const mem_record<S>& record) { return record; }
    static void write(mem_record<S>& record, mem_record<S> value) { record = std::move(value); }
};

// One field of a record of schema S.
template <class S, class Tag>
struct ref_data_policy {
    using value_type = typename Tag::value_type;
    static value_type read(const reg_record& record) { return msc::read<Tag>(record); }
    static HRESULT write(const reg_record& record, const value_type& value) { return msc::write<Tag>(record, value); }
    static value_type read(const mem_record<S>& record) { return get<Tag>(record); }
    static void write(mem_record<S>& record, value_type value) { set<Tag>(record, std::move(value)); }

    // Whether write would take the value: the field's constraint, run against the record as
    // it is now; false on any configuration error. A bound is compared with the other bound
    // of the same record, stored or in memory; a record that stores no other bound yet has
    // no order to keep.
    static bool check(const reg_record& record, const value_type& value)
    {
        return detail::check_constraint<Tag>(value, [&]() -> std::optional<value_type> {
            if constexpr (requires { typename Tag::partner; }) {
                try {
                    return msc::read<typename Tag::partner>(record);
                } catch (const msc_not_found_error&) {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
        });
    }
    static bool check(const mem_record<S>& record, const value_type& value)
    {
        return detail::check_constraint<Tag>(value, [&]() -> std::optional<value_type> {
            if constexpr (requires { typename Tag::partner; })
                return get<typename Tag::partner>(record);
            else
                return std::nullopt;
        });
    }
};

// A plain value (a text, a flag) held by the editor itself.
template <class T>
struct simple_ref_data_policy {
    static const T& read(const T& value) { return value; }
    static void write(T& target, T value) { target = std::move(value); }
};

// An entry of a directory that can be removed.
template <class DirTag>
struct deletable_data_policy {
    static HRESULT remove(const reg_record& directory, std::string_view label)
    {
        return msc::remove<DirTag>(directory, label);
    }
    static bool remove(directory_map<DirTag>& directory, const std::string& label)
    {
        return directory.erase(label) != 0;
    }
};

// The account sub-record, edited through a password: what is stored is the digest hash of
// name, realm and password, never the password.
struct auth_params_data_policy {
    static user_account read(const reg_record& account) { return load<schema::user_account_schema>(account); }
    static const user_account& read(const user_account& account) { return account; }
    static void write(const reg_record& account, std::string name, std::string realm, std::string_view password);
    static void write(user_account& account, std::string name, std::string realm, std::string_view password);
};

// The expiry time stamp of a phone's registration, shown as a point in time (the console
// renders it in local time); no point in time while the phone is not registered.
struct timestamp_data_policy {
    using time_point = std::chrono::system_clock::time_point;
    static std::int64_t read(const reg_record& phone) { return msc::read<schema::expires_tag>(phone); }
    static HRESULT write(const reg_record& phone, std::int64_t filetime)
    {
        return msc::write<schema::expires_tag>(phone, filetime);
    }
    static std::int64_t read(const sip_phone& phone) { return phone.expires; }
    static void write(sip_phone& phone, std::int64_t filetime) { phone.expires = filetime; }
    // FILETIME (100 ns since 1601, UTC) and back; 0 is none.
    static bool to_time_point(std::int64_t filetime, time_point& out);
    static std::int64_t from_time_point(time_point when);
};

} // namespace msc
