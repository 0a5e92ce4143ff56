#include "Components/MediaServer/VoxcoreConsole/Core/FieldCatalogue.h"

namespace msc {

namespace {

std::string text_of(const std::string& value)
{
    return value;
}
std::string text_of(bool value)
{
    return value ? "1" : "0";
}
template <class N>
std::string text_of(N value)
{
    return std::to_string(value);
}

template <class S>
std::vector<field_info> fields_of()
{
    std::vector<field_info> out;
    const mem_record<S> created = new_console_record<S>();
    std::apply(
        [&](const auto&... fields) {
            (
                [&](const auto& f) {
                    using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
                    field_info info;
                    info.field = std::string(Tag::name);
                    info.kind = kind_of(f);
                    info.options = info.kind == param_kind::yes_no ? option_set::yes_no : f.options;
                    info.read_only = f.read_only;
                    info.check = check_of<Tag>();
                    info.caption = f.caption;
                    info.description = f.description;
                    info.on_create = f.on_create;
                    if constexpr (Tag::kind == field_kind::value) {
                        info.create_value = text_of(get<Tag>(created));
                        if constexpr (Tag::rule == read_rule::required) {
                            info.missing = missing_rule::not_found;
                        } else if constexpr (Tag::rule == read_rule::label) {
                            info.missing = missing_rule::key_name;
                        } else {
                            info.missing = missing_rule::fallback;
                            info.fallback = text_of(typename Tag::value_type(Tag::fallback));
                        }
                    } else {
                        info.missing = missing_rule::created;
                    }
                    out.push_back(std::move(info));
                }(fields),
                ...);
        },
        console_fields<S>::fields);
    return out;
}

} // namespace

std::vector<schema_fields> field_catalogue()
{
    std::vector<schema_fields> all;
    all.push_back({"dialplan", fields_of<schema::dialplan_schema>()});
    all.push_back({"rtp_config", fields_of<schema::rtp_config_schema>()});
    all.push_back({"media_options", fields_of<schema::media_options_schema>()});
    all.push_back({"sip_phone", fields_of<schema::sip_phone_schema>()});
    all.push_back({"sip_remote_registration", fields_of<schema::sip_remote_registration_schema>()});
    all.push_back({"sip_route", fields_of<schema::sip_route_schema>()});
    all.push_back({"e1_dpeer", fields_of<schema::e1_dpeer_schema>()});
    all.push_back({"listener", fields_of<schema::listener_schema>()});
    all.push_back({"rtp_port_range", fields_of<schema::rtp_port_range_schema>()});
    all.push_back({"isdn_port", fields_of<schema::isdn_port_schema>()});
    all.push_back({"alias",
                   {{"", param_kind::text, option_set::none, false, field_check::not_empty, alias_caption,
                     alias_description, true, "", missing_rule::not_found, ""}}});
    return all;
}

} // namespace msc
