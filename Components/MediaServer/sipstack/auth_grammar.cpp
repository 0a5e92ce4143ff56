// Grammars of the authentication headers: Digest challenges and Digest or NTLM credentials.
#include "Components/MediaServer/sipstack/auth_grammar.h"

#include "Components/MediaServer/sipstack/grammar/common.h"
#include "Components/MediaServer/sipstack/grammar/framework.h"

namespace sip {

namespace grammar {

namespace {

// Has static storage, so a record may go on referring to it after the parse has returned.
const char md5_text[] = "MD5";

// The parameter's name, in any letter case, and '='.
inline auto name(const char* n)
{
    // as_lower_d lowers the input and not the literal, so n has to be given in small letters.
    return sp::as_lower_d[n] >> '=';
}

// Takes a pointer to member, so the same helper serves challenge and credentials; the matched
// token goes to that field.
template <class R>
auto token_value(text_ref R::*field)
{
    return words_p(sets().token)[text_a(field)];
}

// Accepts both qop=auth and qop="auth"; either form fills the same field.
template <class R>
auto token_or_quoted(text_ref R::*field)
{
    return token_value(field) | quoted(text_a(field));
}

// Any other parameter: a token, '=', and a token or a quoted string. It stores nothing.
inline auto other_param()
{
    const auto& token = sets().token;
    return words_p(token) >> '=' >> (words_p(token) | quoted_string());
}

struct challenge_grammar {
    skip_rule param;
    skip_rule value;
    challenge_grammar()
    {
        // The alternatives are tried in order and the first match wins. other_param has to stay
        // last: it takes any name, so ahead of the others it would swallow realm or nonce and
        // store nothing.
        param = (name("realm") >> quoted_nonempty(text_a(&challenge::realm)))
            | (name("nonce") >> quoted_nonempty(text_a(&challenge::nonce)))
            | (name("domain") >> quoted_nonempty(text_a(&challenge::domain)))
            | (name("opaque") >> quoted(text_a(&challenge::opaque)))
            | (name("algorithm") >> token_value(&challenge::algorithm))
            | (name("qop") >> token_or_quoted(&challenge::qop))
            | other_param();
        // At least one parameter has to follow the scheme word; further ones are separated by
        // commas.
        value = sp::as_lower_d["digest"] >> param >> *(',' >> param);
    }
};

struct digest_credentials_grammar {
    skip_rule param;
    skip_rule value;
    digest_credentials_grammar()
    {
        // nc is taken without quotes and with any number of hexadecimal digits; the limit of eight
        // is applied later, by the Digest check.
        param = (name("username") >> quoted_nonempty(text_a(&credentials::username)))
            | (name("realm") >> quoted_nonempty(text_a(&credentials::realm)))
            | (name("nonce") >> quoted_nonempty(text_a(&credentials::nonce)))
            | (name("uri") >> quoted_nonempty(text_a(&credentials::uri)))
            | (name("response") >> quoted_nonempty(text_a(&credentials::response)))
            | (name("cnonce") >> quoted(text_a(&credentials::cnonce)))
            | (name("opaque") >> quoted(text_a(&credentials::opaque)))
            | (name("algorithm") >> token_value(&credentials::algorithm))
            | (name("qop") >> token_or_quoted(&credentials::qop))
            | (name("nc") >> (+sp::xdigit_p)[text_a(&credentials::nc)])
            | other_param();
        // The action hangs on the whole sequence, so kind is set only after the scheme word and
        // the parameter list have matched.
        value = (sp::as_lower_d["digest"] >> param >> *(',' >> param))
            [fixed_a(&credentials::kind, std::uint32_t(credentials_digest))];
    }
};

struct ntlm_credentials_grammar {
    skip_rule param;
    skip_rule value;
    ntlm_credentials_grammar()
    {
        // Unlike in Digest credentials, response may be empty here, but may hold nothing except
        // hexadecimal digits.
        param = (name("qop") >> token_or_quoted(&credentials::qop))
            | (name("gssapi-data") >> quoted(text_a(&credentials::gssapi_data)))
            | (name("opaque") >> quoted(text_a(&credentials::opaque)))
            | (name("response") >> '"' >> (*sp::xdigit_p)[text_a(&credentials::response)] >> '"')
            | (name("realm") >> quoted_nonempty(text_a(&credentials::realm)))
            | other_param();
        // This scheme word is matched in capitals only, while "digest" matches in any letter case.
        value = (sp::str_p("NTLM") >> param >> *(',' >> param))
            [fixed_a(&credentials::kind, std::uint32_t(credentials_ntlm))];
    }
};

} // namespace

} // namespace grammar

using namespace grammar;

const char* parse_challenge(challenge& target, const char* first, const char* last) noexcept
{
    // Set before the parse, so that an algorithm parameter replaces it and a challenge without one
    // reads as MD5.
    target.algorithm = text_ref::of(md5_text);
    return run_whole(target, built<challenge_grammar>().value, first, last);
}

const char* parse_credentials(credentials& target, const char* first, const char* last) noexcept
{
    target.algorithm = text_ref::of(md5_text);
    const char* end = run_skipping(target, built<digest_credentials_grammar>().value, first, last);
    // The NTLM grammar is tried only after the Digest one has failed; kind tells the caller which
    // of them matched.
    if (end == nullptr) {
        end = run_skipping(target, built<ntlm_credentials_grammar>().value, first, last);
    }
    if (end != nullptr) {
        target.whole = text_ref(first, end);
    }
    return end;
}

} // namespace sip
