/*
 * Turns a collection of parameter accessors into a flat list of entries and writes changed values
 * back. EnumerateEntries runs a callback that wraps each accessor in a proxy; nested collections
 * append to the same list under their own caption. The grid then reads and edits through the
 * proxies, and CommitEntries compares each kept value with the record. The proxies hold plain
 * pointers to accessors the collection owns, so the entries must not be used after the collection
 * is destroyed.
 */
#include "Components/Mmc/ConsoleUi/ParamEntries.h"

#include "Platform/Com/Bstr.h"

namespace KELvo::ConsoleUi {

std::u16string proxy_int_param_accessor::value_text()
{
    // Digits and the minus sign are ASCII, so widening char by char gives correct UTF-16.
    const std::string text = std::to_string(kept_);
    return std::u16string(text.begin(), text.end());
}

std::u16string proxy_password_param_accessor::value_text() { return AccountText(kept_); }

std::u16string proxy_enum_param_accessor::value_text()
{
    // A value no option has shows nothing; so does one whose options the record cannot give,
    // since the grid asks for the text while painting and must not fail there.
    try {
        // The options are asked for anew on each call. With "No" (0) and "Yes" (1), a kept 1 shows
        // "Yes" and a kept 2 shows nothing.
        for (const EnumOption& option : EnumOptions(*accessor_))
            if (option.value == kept_) return option.text;
    } catch (...) {
    }
    return std::u16string();
}

std::u16string AccountText(const account& value)
{
    // User "100" with realm "office" gives "100@office"; if either is empty, the result is empty.
    if (value.user.empty() || value.realm.empty()) return std::u16string();
    return Platform::Utf8ToUtf16(value.user) + u'@' + Platform::Utf8ToUtf16(value.realm);
}

std::vector<EnumOption> EnumOptions(enum_param_accessor& accessor)
{
    // The options are gathered during the enum_options call itself; the accessor must not keep the
    // callback, which dies with this function.
    struct Collect final : enum_options_callback {
        std::vector<EnumOption> options;
        void option(const std::u16string& text, int value) override { options.push_back({text, value}); }
    } collect;
    accessor.enum_options(collect);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(collect.options);
}

// A cross cast: proxy_param and the accessor interface are sibling bases of the proxy, so
// static_cast could not do this. The caller gets the proxy and not the record's accessor, so a set
// through it also updates the kept value that value_text and commit use.
int_param_accessor* ParamEntry::AsInt() const { return dynamic_cast<int_param_accessor*>(proxy.get()); }
string_param_accessor* ParamEntry::AsString() const { return dynamic_cast<string_param_accessor*>(proxy.get()); }
multistring_param_accessor* ParamEntry::AsMultistring() const
{
    return dynamic_cast<multistring_param_accessor*>(proxy.get());
}
password_param_accessor* ParamEntry::AsPassword() const
{
    return dynamic_cast<password_param_accessor*>(proxy.get());
}
enum_param_accessor* ParamEntry::AsEnum() const { return dynamic_cast<enum_param_accessor*>(proxy.get()); }

void param_code_callback::Add(ParamKind kind, const std::u16string& name, const std::u16string& description,
                              std::unique_ptr<proxy_param> proxy)
{
    // Constructing the proxy has already read the parameter once, so the entry starts with the
    // record's current value.
    entries_.push_back({group_, kind, name, description, std::move(proxy)});
}

void param_code_callback::on_password(const std::u16string& name, const std::u16string& description,
                                      password_param_accessor* accessor)
{
    Add(ParamKind::Password, name, description, std::make_unique<proxy_password_param_accessor>(accessor));
}

void param_code_callback::on_collection(const std::u16string&, const std::u16string& caption,
                                        collection_param_accessor* accessor)
{
    // The nested callback shares the entry list but has its own group, so parameters that follow
    // the nested collection get the outer group again. Deeper nesting keeps only the innermost
    // caption: a collection "Codec" inside "Audio" labels its parameters "Codec".
    param_code_callback nested(entries_, caption);
    accessor->enumerate(nested);
}

void param_code_callback::on_multistring(const std::u16string& name, const std::u16string& description,
                                         multistring_param_accessor* accessor)
{
    Add(ParamKind::Multistring, name, description, std::make_unique<proxy_multistring_param_accessor>(accessor));
}

void param_code_callback::on_enum(const std::u16string& name, const std::u16string& description,
                                  enum_param_accessor* accessor)
{
    Add(ParamKind::Enum, name, description, std::make_unique<proxy_enum_param_accessor>(accessor));
}

void param_code_callback::on_string(const std::u16string& name, const std::u16string& description,
                                    string_param_accessor* accessor)
{
    Add(ParamKind::String, name, description, std::make_unique<proxy_string_param_accessor>(accessor));
}

void param_code_callback::on_int(const std::u16string& name, const std::u16string& description,
                                 int_param_accessor* accessor)
{
    Add(ParamKind::Int, name, description, std::make_unique<proxy_int_param_accessor>(accessor));
}

std::vector<ParamEntry> EnumerateEntries(collection_param_accessor& collection)
{
    std::vector<ParamEntry> entries;
    param_code_callback callback(entries, std::u16string());
    collection.enumerate(callback);
    return entries;
}

bool CommitEntries(const std::vector<ParamEntry>& entries)
{
    bool all = true;
    // With three changed entries and the second refused by validate, the first and third are still
    // set and the result is false. An exception from an accessor is not caught here and ends the
    // loop, leaving later entries uncommitted.
    for (const ParamEntry& entry : entries)
        if (!entry.proxy->commit()) all = false;
    return all;
}

} // namespace KELvo::ConsoleUi
