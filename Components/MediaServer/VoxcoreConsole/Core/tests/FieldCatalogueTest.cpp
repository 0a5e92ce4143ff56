// Every field the console shows of every record, against the administrators' tables: a
// wrong kind, caption or rule here is a wrong row in a dialog.
#include "Components/MediaServer/VoxcoreConsole/Core/FieldCatalogue.h"
#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"
#include "Platform/EventLog/MessageTable.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using msc::field_check;
using msc::missing_rule;
using msc::option_set;
using msc::param_kind;

// Turns the whole field catalogue into text, one line per field, and compares it with a table
// written out by hand, then checks the texts the catalogue refers to. The name functions give each
// enum value a short word for its column, and Rendered joins them with the field's own data. Any
// change to a field, or to the order of fields, therefore appears as a changed line. The second
// test collects the text numbers from the same catalogue and loads each of them in English and in
// Russian.
const char* KindName(param_kind k)
{
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a kind is added. Until the kind gets a name its rows show "?", which does not match the
    // table.
    switch (k) {
    case param_kind::text: return "text";
    case param_kind::number: return "number";
    case param_kind::yes_no: return "yes/no";
    case param_kind::options: return "options";
    case param_kind::address: return "address";
    case param_kind::pattern: return "pattern";
    case param_kind::account: return "account";
    case param_kind::time: return "time";
    case param_kind::group: return "group";
    }
    return "?";
}

// Names the set of choices behind a field. A field without choices gets a dash, so its column is
// never blank; a yes/no field has both that kind and that set.
const char* OptionsName(option_set o)
{
    switch (o) {
    case option_set::none: return "-";
    case option_set::yes_no: return "yes/no";
    case option_set::technology: return "technology";
    case option_set::protocol: return "protocol";
    // These short words are the ones used in the expected table, so a change here has to be made
    // there too.
    case option_set::clock_source: return "clock";
    case option_set::network: return "network";
    case option_set::echo_canceller: return "echo";
    case option_set::b_channel_method: return "b-method";
    case option_set::b_channel_direction: return "b-direction";
    case option_set::addresses: return "addresses";
    }
    return "?";
}

// Names the rule a new value must pass. "port" checks the number alone, while "port order" marks
// the two bounds of a range, which are also compared with each other.
const char* CheckName(field_check c)
{
    switch (c) {
    case field_check::none: return "-";
    case field_check::pattern: return "pattern";
    case field_check::prefix: return "prefix";
    case field_check::port: return "port";
    case field_check::port_order: return "port order";
    case field_check::not_empty: return "not empty";
    }
    return "?";
}

// Tells what reading a field gives when the store has no value for it. A fallback is written
// behind an equals sign, so "=3600" means 3600 is read and a bare "=" means an empty text. The
// result is built from the field's own fallback, hence a string and not a literal as in the
// functions above.
std::string MissingName(missing_rule m, const std::string& fallback)
{
    switch (m) {
    case missing_rule::not_found: return "not found";
    case missing_rule::fallback: return "=" + fallback;
    case missing_rule::key_name: return "key name";
    case missing_rule::created: return "created";
    }
    return "?";
}

// schema field | kind | options | RO | check | caption | description | on create | create value | missing
std::string Rendered()
{
    std::ostringstream out;
    // Rows come out in the catalogue's own order, schema by schema, so moving a field breaks the
    // comparison even if nothing else about it changes.
    for (const msc::schema_fields& s : msc::field_catalogue())
        for (const msc::field_info& f : s.fields)
            out << s.schema << " " << f.field << " | " << KindName(f.kind) << " | " << OptionsName(f.options) << " | "
                << (f.read_only ? "RO" : "rw") << " | " << CheckName(f.check) << " | " << f.caption << " | "
                << f.description << " | " << (f.on_create ? "create" : "edit only") << " | '" << f.create_value
                << "' | " << MissingName(f.missing, f.fallback) << "\n";
    return out.str();
}

} // namespace

TEST(FieldCatalogueTest, EveryFieldOfEverySchema)
{
    // The value given on creation and the rule for a missing value are separate. A new sip_phone
    // gets authenticate_register '1', but a stored phone without that value is "not found", while
    // authenticate_invite reads as 1 in the same case. "edit only" fields are left out when a
    // record is created. The numbers after the check are the text ids of caption and description,
    // and some fields use one id for both. The alias row has no field name, which leaves two
    // spaces before its first bar.
    const std::string expected = R"(dialplan allow_anonymous_calls | yes/no | yes/no | rw | - | 138 | 198 | create | '0' | not found
rtp_config enable_g711a | yes/no | yes/no | rw | - | 119 | 158 | create | '1' | =1
rtp_config enable_g711u | yes/no | yes/no | rw | - | 120 | 159 | create | '0' | =0
rtp_config enable_rfc2833 | yes/no | yes/no | rw | - | 121 | 160 | create | '1' | =1
media_options enable_g711a | yes/no | yes/no | rw | - | 119 | 158 | create | '1' | =1
media_options enable_g711u | yes/no | yes/no | rw | - | 120 | 159 | create | '0' | =0
media_options enable_rfc2833 | yes/no | yes/no | rw | - | 121 | 160 | create | '1' | =1
media_options g711_ptime | number | - | rw | - | 263 | 263 | create | '0' | =0
sip_phone dpattern | pattern | - | rw | pattern | 151 | 155 | create | '' | key name
sip_phone user_account | account | - | rw | - | 234 | 167 | create | '' | created
sip_phone media_options | group | - | rw | - | 118 | 161 | create | '' | created
sip_phone priority | number | - | rw | - | 179 | 225 | create | '0' | =0
sip_phone authenticate_register | yes/no | yes/no | rw | - | 113 | 168 | create | '1' | not found
sip_phone authenticate_invite | yes/no | yes/no | rw | - | 114 | 169 | create | '1' | =1
sip_phone sync_with_user_directory | yes/no | yes/no | RO | - | 173 | 215 | edit only | '0' | =0
sip_phone contact | text | - | RO | - | 181 | 205 | edit only | '' | =
sip_phone expires | time | - | RO | - | 184 | 210 | edit only | '0' | =0
sip_phone description | text | - | rw | - | 188 | 206 | create | '' | =
sip_remote_registration dpattern | pattern | - | rw | pattern | 151 | 155 | create | '' | key name
sip_remote_registration username | text | - | rw | - | 170 | 217 | create | '' | not found
sip_remote_registration domain | text | - | rw | - | 171 | 207 | create | '' | not found
sip_remote_registration outbound_proxy | text | - | rw | - | 172 | 211 | create | '' | =
sip_remote_registration refresh_interval | number | - | rw | - | 199 | 213 | create | '3600' | =3600
sip_remote_registration user_account | account | - | rw | - | 234 | 226 | create | '' | created
sip_remote_registration media_options | group | - | rw | - | 118 | 161 | create | '' | created
sip_remote_registration priority | number | - | rw | - | 179 | 227 | create | '0' | =0
sip_remote_registration description | text | - | rw | - | 188 | 206 | create | '' | =
sip_route dpattern | pattern | - | rw | pattern | 151 | 155 | create | '' | key name
sip_route prefix | text | - | rw | prefix | 139 | 162 | create | '' | not found
sip_route forward_digits | number | - | rw | - | 140 | 163 | create | '0' | not found
sip_route forward_extra | yes/no | yes/no | rw | - | 141 | 164 | create | '1' | not found
sip_route session_target | text | - | rw | - | 144 | 165 | create | '' | not found
sip_route session_target_port | number | - | rw | port | 145 | 238 | create | '0' | not found
sip_route address_context | text | - | rw | - | 146 | 239 | create | '' | not found
sip_route block_caller_id | yes/no | yes/no | rw | - | 147 | 240 | create | '0' | not found
sip_route caller_id_replacement | text | - | rw | - | 148 | 241 | create | '' | =
sip_route authenticate_incoming | yes/no | yes/no | rw | - | 152 | 242 | create | '0' | not found
sip_route user_account | account | - | rw | - | 234 | 167 | create | '' | created
sip_route media_options | group | - | rw | - | 118 | 161 | create | '' | created
sip_route priority | number | - | rw | - | 179 | 228 | create | '0' | =0
sip_route inbound | yes/no | yes/no | rw | - | 186 | 229 | create | '1' | =1
sip_route outbound | yes/no | yes/no | rw | - | 187 | 243 | create | '1' | =1
sip_route description | text | - | rw | - | 188 | 206 | create | '' | =
e1_dpeer dpattern | pattern | - | rw | pattern | 151 | 155 | create | '' | key name
e1_dpeer e1_technology_tag | options | technology | rw | - | 190 | 216 | create | '0' | =0
e1_dpeer e1_board_tag | number | - | rw | - | 177 | 208 | create | '0' | not found
e1_dpeer e1_port_tag | number | - | rw | - | 178 | 209 | create | '0' | not found
e1_dpeer prefix | text | - | rw | prefix | 139 | 162 | create | '' | not found
e1_dpeer forward_digits | number | - | rw | - | 140 | 163 | create | '0' | not found
e1_dpeer forward_extra | yes/no | yes/no | rw | - | 141 | 164 | create | '1' | not found
e1_dpeer caller_id_replacement | text | - | rw | - | 148 | 244 | create | '' | =
e1_dpeer priority | number | - | rw | - | 179 | 245 | create | '0' | =0
e1_dpeer inbound | yes/no | yes/no | rw | - | 186 | 202 | create | '1' | =1
e1_dpeer outbound | yes/no | yes/no | rw | - | 187 | 203 | create | '1' | =1
e1_dpeer description | text | - | rw | - | 188 | 206 | create | '' | =
listener protocol | options | protocol | rw | - | 230 | 153 | create | '1' | not found
listener if_address | address | addresses | rw | - | 232 | 236 | create | '0' | not found
listener port | number | - | rw | port | 231 | 237 | create | '5060' | not found
rtp_port_range if_address | address | addresses | rw | - | 232 | 236 | create | '0' | not found
rtp_port_range upper | number | - | rw | port order | 143 | 201 | create | '0' | not found
rtp_port_range lower | number | - | rw | port order | 142 | 200 | create | '0' | not found
isdn_port e1_technology_tag | options | technology | RO | - | 190 | 216 | create | '0' | =0
isdn_port e1_board_tag | number | - | RO | - | 177 | 208 | create | '0' | not found
isdn_port e1_port_tag | number | - | RO | - | 178 | 209 | create | '0' | not found
isdn_port present | yes/no | yes/no | RO | - | 192 | 223 | edit only | '0' | not found
isdn_port clock_source | options | clock | rw | - | 191 | 220 | create | '0' | not found
isdn_port crc4 | yes/no | yes/no | rw | - | 193 | 221 | create | '0' | not found
isdn_port network | options | network | rw | - | 194 | 222 | create | '0' | not found
isdn_port ectype | options | echo | rw | - | 224 | 224 | create | '0' | =0
isdn_port ecnlpmaxsupp | number | - | rw | - | 256 | 256 | create | '0' | =0
isdn_port ecnlpthresh | number | - | rw | - | 255 | 255 | create | '24' | =24
isdn_port b_channel_alloc_method | options | b-method | rw | - | 197 | 218 | create | '0' | not found
isdn_port b_channel_alloc_direction | options | b-direction | rw | - | 196 | 219 | create | '0' | not found
alias  | text | - | rw | not empty | 112 | 112 | create | '' | not found
)";
    // One comparison for the whole catalogue: Google Test prints a line-by-line difference for
    // texts of several lines, so the changed rows can be picked out.
    EXPECT_EQ(Rendered(), expected);
}

// Every caption, help text and option text exists in both languages; the texts the
// administrators know keep their wording to the letter.
TEST(FieldCatalogueTest, TextsInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    // A set, because many fields share texts: 206, for example, describes the description field of
    // several schemas. The braces in the insert below add caption and description as two separate
    // ids, not as a pair.
    std::set<unsigned> ids;
    for (const msc::schema_fields& s : msc::field_catalogue())
        for (const msc::field_info& f : s.fields)
            ids.insert({f.caption, f.description});
    // These ids appear in no catalogue row and so have to be added by hand. 255 and 256 can be
    // skipped because the rows of ecnlpthresh and ecnlpmaxsupp have already brought them in.
    for (unsigned id = 246; id <= 262; ++id)
        if (id != 255 && id != 256)
            ids.insert(id);
    for (const unsigned id : ids) {
        // 1033 and 1049 are the Windows language ids of US English and Russian. Asking for each
        // one explicitly keeps the result independent of the language the test runs under.
        const auto en = Log::LoadString(Log::ThisModule(), id, 1033);
        const auto ru = Log::LoadString(Log::ThisModule(), id, 1049);
        // A text that is absent and one that is present but empty both count as missing. The
        // presence test comes first, since an absent result must not be dereferenced, and the id
        // is printed to show which text to add.
        ASSERT_TRUE(en && !en->empty()) << id;
        ASSERT_TRUE(ru && !ru->empty()) << id;
    }
    // Spelling and spacing are part of what is checked: 158 has two spaces after its first word,
    // and 110 and 255 end in a space. Tidying any of them in the message table fails this test.
    // 110 is used by no catalogue row, so this list is the one place here that covers it.
    const std::pair<unsigned, const char16_t*> quoted[] = {
        {191, u"Syncronization"},
        {252, u"Preffered"},
        {255, u"Threshold (dB) of non-linear echo processor "},
        {158, u"Enables  ITU G.711 a-Law codec"},
        {110, u"Create "},
        {173, u"Kelvo Softphone Registration Entry"},
        {263, u"Duration of tx media-packet (in ms). 0 - auto selection."},
    };
    // load_text is given no language, so this also checks that the English wording is what it
    // returns here.
    for (const auto& [id, text] : quoted)
        EXPECT_EQ(msc::load_text(id), text) << id;
}
