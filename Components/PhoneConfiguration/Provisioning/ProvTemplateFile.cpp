/*
 * Turns the template entries of the provisioning XML into configuration files for single phones.
 * Parse reads an entry, compares the template with its MD5 hash if validation is on, and copies a
 * static template into the devices folder right away. Dynamic templates wait for Generate, which
 * names the file after the phone's MAC and streams the template through Expand. There each block
 * is decoded to UTF-32, has its placeholders filled in from the model and is encoded again; what a
 * block boundary cuts apart is carried over to the next block. DeleteDeviceFile derives the same
 * name again to remove the file.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"
#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

namespace KELvo {

namespace {

// Used both for hashing and for expanding; neither result depends on where the blocks end, apart
// from the limit on unclosed braces below.
constexpr std::size_t kBlockSize = 8192;
// A "{" with fewer characters than this after it and no "}" waits for the next block.
constexpr std::size_t kMaxHeldBack = 32;

// A byte that is not part of well-formed UTF-8 travels as a character of its own in this
// range and is written back as the same byte, so a template in another encoding keeps its
// bytes.
constexpr char32_t kRawByteBase = 0xDC00;

// Decodes as much UTF-8 as forms whole characters; an incomplete sequence at the end is
// left in `bytes` for the next block unless this is the end of the text.
std::u32string DecodeUtf8(std::string& bytes, bool final)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Zero marks
        // a byte that cannot start a character, such as a lone 0xA9.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 1) {
            out += static_cast<char32_t>(c);
            ++i;
            continue;
        }
        if (len != 0 && i + len > bytes.size() && !final) {
            // Possibly a character split by the block boundary: only when what is there
            // could still become one.
            bool prefix = true;
            for (std::size_t k = i + 1; k < bytes.size(); ++k)
                if ((static_cast<unsigned char>(bytes[k]) & 0xc0) != 0x80) prefix = false;
            // The partial character stays in the buffer. If a block ends with 0xC3, that byte is
            // kept, and with 0xA9 at the start of the next block it gives U+00E9.
            if (prefix) break;
        }
        char32_t cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        bool ok = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok) {
            // Overlong forms are refused, since encoding would give back fewer bytes: 0xC0 0x80
            // would decode to 0, below the least value 0x80. Surrogates are refused so that the
            // range for raw bytes cannot also come from real text.
            const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            // Only the first byte is given up and decoding resumes at the next one, so a valid
            // character right behind a bad byte is still recognised. Here c is at least 0x80,
            // which puts the result between 0xDC80 and 0xDCFF.
            out += kRawByteBase + c;
            ++i;
            continue;
        }
        out += cp;
        i += len;
    }
    bytes.erase(0, i);
    return out;
}

std::string EncodeUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t cp : text) {
        // This test has to come first, because these values would otherwise be encoded as three
        // bytes. 0xDCE9 goes back to the single byte 0xE9.
        if (cp >= kRawByteBase + 0x80 && cp <= kRawByteBase + 0xFF) {
            out += static_cast<char>(cp - kRawByteBase);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

std::u32string ToU32(const std::string& utf8)
{
    // DecodeUtf8 removes what it has read from its argument, so it gets a copy.
    std::string bytes = utf8;
    return DecodeUtf8(bytes, true);
}

std::u32string ReplaceAll32(std::u32string text, const std::u32string& what, const std::u32string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as it would be found at
    // every position.
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::u32string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
    return text;
}

CProvStore* Store()
{
    // Null as long as there is no provisioning object; callers have to check for it.
    CProvisioning* p = CProvisioning::GetInstance();
    return p ? &p->Store() : nullptr;
}

} // namespace

void CProvTemplateFile::Parse(IXMLDOMElement* element)
{
    m_pattern = RequiredAttribute(element, "regexp");
    const std::string type = RequiredAttribute(element, "type");
    if (type == "dynamic")
        m_kind = Dynamic;
    else if (type == "static")
        m_kind = Static;
    else
        RaiseBadElement(element, "unknown template type \"" + type + "\"");
    m_name = RequiredAttribute(element, "name");
    auto hash = SelectElements(element, "hash");
    if (hash.empty()) RaiseBadElement(element, "the element \"hash\" is missing");
    m_hash = ElementText(hash.front().Get());
    // ComputeFileHash writes lower-case digits and the comparison below is exact, so a hash given
    // in capitals is converted first.
    for (char& c : m_hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    CProvStore* store = Store();
    // Without a store there are no folders to look in; the entry is still parsed, but its file is
    // neither checked nor copied.
    if (!store) return;
    const std::filesystem::path source = store->TemplatesFolder() / m_name;
    if (store->ValidateFiles()) {
        std::string computed;
        if (!ComputeFileHash(source, computed))
            ThrowComErrorDescription(Platform::E_FAIL, "The template \"" + m_name + "\" cannot be read.");
        // A mismatch has an exception type of its own, so callers can tell a changed template from
        // one that cannot be read. It is thrown before the copy below, so a static template that
        // fails the check is not copied.
        if (computed != m_hash)
            throw CProvTemplateIntegrityError(m_name, ReplaceAll(LoadModuleString(10106).Utf8(), "%s", m_name));
    }
    if (m_kind == Static) {
        // The pattern of a static template is its plain file name.
        std::error_code ec;
        const std::filesystem::path target = store->DevicesFolder() / m_pattern;
        // Only a name directly in the devices folder is accepted: "a.cfg" passes, "sub/a.cfg" and
        // "../a.cfg" do not. A file that is already there is kept, and a failed copy does not stop
        // parsing.
        if (target.lexically_normal().parent_path() == store->DevicesFolder().lexically_normal())
            std::filesystem::copy_file(source, target, std::filesystem::copy_options::skip_existing, ec);
    }
}

bool CProvTemplateFile::ComputeFileHash(const std::filesystem::path& path, std::string& hash)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)) return false;
    char buf[kBlockSize];
    while (in) {
        in.read(buf, sizeof buf);
        if (in.bad()) return false;
        // The last read usually comes up short and ends the loop, but its bytes still count: a
        // file of 10000 bytes is hashed as 8192 and then 1808.
        EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    hash.clear();
    char hex[3];
    for (unsigned int i = 0; i < n; ++i) {
        // Two digits with a leading zero, so the byte 10 gives "0a" and the 16 bytes of an MD5
        // digest always give 32 characters.
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        hash += hex;
    }
    return true;
}

bool CProvTemplateFile::Matches(const std::string& name) const
{
    auto re = CProvRegExp::Cached(m_pattern);
    // Search looks anywhere in the name, so a pattern that has to cover the whole name needs "^"
    // and "$". A pattern that does not compile matches nothing.
    return re && re->Search(name).has_value();
}

std::filesystem::path CProvTemplateFile::DeviceFileName(const std::string& mac) const
{
    CProvStore* store = Store();
    // Only a MAC of twelve hex digits goes into a path, so no stored value can place a
    // file outside the devices folder.
    if (!store || !IsMacText(mac)) return {};
    // The pattern serves twice: as an expression for requested names and, with the MAC put in
    // place of kMacPattern, as the name of the phone's own file.
    const std::string name = ReplaceAll(m_pattern, kMacPattern, mac);
    const std::filesystem::path target = (store->DevicesFolder() / name).lexically_normal();
    const std::filesystem::path folder = store->DevicesFolder().lexically_normal();
    const std::filesystem::path rel = target.lexically_relative(folder);
    // The pattern may lead into a subfolder but not out of the devices folder: a relative path
    // that begins with ".." is refused. An empty path tells the callers that there is no usable
    // name.
    if (rel.empty() || *rel.begin() == ".." || name.find('\0') != std::string::npos) return {};
    return target;
}

void CProvTemplateFile::ExpandPlaceholders(const CProvModel& model, std::u32string& text, std::u32string& held,
                                           const std::u32string& mac) const
{
    std::u32string out;
    std::size_t i = 0;
    const std::u32string macPattern = ToU32(kMacPattern);
    for (;;) {
        const std::size_t open = text.find(U'{', i);
        // Everything before i is already in out. For "a{{b{mac}c" the loop adds "a{", then "b" and
        // the value of {mac}, and this branch adds the final "c".
        if (open == std::u32string::npos) {
            out.append(text, i, std::u32string::npos);
            break;
        }
        // "{{" stands for a literal "{".
        if (open + 1 < text.size() && text[open + 1] == U'{') {
            out.append(text, i, open - i);
            out += U'{';
            i = open + 2;
            continue;
        }
        const std::size_t close = text.find(U'}', open);
        if (close == std::u32string::npos) {
            out.append(text, i, open - i);
            // The count includes the brace itself, so up to 31 characters are held back. This also
            // covers a "{" at the very end of a block, which may turn out to be the first half of
            // "{{".
            if (text.size() - open < kMaxHeldBack) {
                held = text.substr(open);
            } else {
                // No placeholder can be this long: the rest of the block stays as it is.
                out.append(text, open, std::u32string::npos);
            }
            break;
        }
        out.append(text, i, open - i);
        const std::string placeholder = EncodeUtf8(text.substr(open, close - open + 1));
        std::string replacement;
        model.GetParamText(placeholder, ParamWhat::SubstText, replacement);
        // The value goes straight to out and is not searched for placeholders again; only
        // kMacPattern inside it is replaced. If the model supplies no text, the placeholder
        // disappears from the output.
        out += ReplaceAll32(ToU32(replacement), macPattern, mac);
        i = close + 1;
    }
    text = std::move(out);
}

bool CProvTemplateFile::Generate(const CProvModel& model, bool force) const
{
    // Parse has already dealt with static templates, and they do not depend on the phone.
    if (m_kind == Static) return true;
    std::string mac;
    if (!model.GetParamText("{mac}", ParamWhat::Text, mac)) return false;
    CProvStore* store = Store();
    const std::filesystem::path target = DeviceFileName(mac);
    if (!store || target.empty()) return false;
    // The pattern may contain a subfolder, which has to exist before the file can be opened.
    CreateDirectoryPath(target.parent_path());
    std::error_code ec;
    // Without force an existing file counts as success and keeps its contents, even if the model
    // has changed since.
    if (!force && std::filesystem::exists(target, ec)) return true;
    std::ifstream in(store->TemplatesFolder() / m_name, std::ios::binary);
    if (!in.is_open()) return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    return Expand(model, in, out, mac);
}

bool CProvTemplateFile::Expand(const CProvModel& model, std::istream& in, std::ostream& out, const std::string& mac) const
{
    const std::u32string mac32 = ToU32(mac);
    std::u32string held;
    std::string pending; // bytes of a character split by the block boundary
    char buf[kBlockSize];
    for (;;) {
        in.read(buf, sizeof buf);
        if (in.bad()) return false;
        const std::size_t n = static_cast<std::size_t>(in.gcount());
        // A short last block is still processed as usual; only the read after it returns nothing
        // and leads here.
        if (n == 0) {
            // The tail still held is written as it stands.
            std::string tail = EncodeUtf8(held) + EncodeUtf8(DecodeUtf8(pending, true));
            out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
            // Flushing here lets a write error that shows up only at the end still be reported.
            return static_cast<bool>(out.flush());
        }
        pending.append(buf, n);
        // The held text goes in front of the new block, so "{ma" and "c}" from two blocks meet as
        // one placeholder.
        std::u32string text = held + DecodeUtf8(pending, false);
        held.clear();
        ExpandPlaceholders(model, text, held, mac32);
        const std::string bytes = EncodeUtf8(text);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
}

bool CProvTemplateFile::DeleteDeviceFile(const CProvModel& model) const
{
    std::string mac;
    if (!model.GetParamText("{mac}", ParamWhat::Text, mac)) return false;
    // A static file is named without a MAC and belongs to no single phone, so it stays when one
    // phone is deleted.
    if (m_kind == Static) return true;
    const std::filesystem::path target = DeviceFileName(mac);
    if (target.empty()) return false;
    std::error_code ec;
    // The result is true only if a file was really removed; one that did not exist gives false as
    // well.
    return std::filesystem::remove(target, ec);
}

} // namespace KELvo
