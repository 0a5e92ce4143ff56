// A configuration template of a phone model: a static file copied once into the devices
// folder, or a dynamic text whose placeholders are filled per device. The template's MD5
// is checked at start-up; requested file names are matched against its pattern.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvXml.h"

#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace KELvo {

class CProvDevice;
class CProvModel;

// The pattern standing for a MAC address in file names and texts.
inline constexpr const char* kMacPattern = "{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}";

// A template whose MD5 differs from its hash in provisioning.xml; its text is the library's
// string "File "%s" corrupted. Hash file mismatch." with the template's name.
class CProvTemplateIntegrityError : public std::runtime_error {
public:
    CProvTemplateIntegrityError(const std::string& fileName, const std::string& message)
        : std::runtime_error(message), m_fileName(fileName)
    {
    }
    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

class CProvTemplateFile {
public:
    enum Kind { Dynamic = 0, Static = 1 };
    void Parse(IXMLDOMElement* element);
    static bool ComputeFileHash(const std::filesystem::path& path, std::string& hash);
    bool Matches(const std::string& name) const;
    // The owner's model fills the placeholders.
    bool Generate(const CProvModel& model, bool force) const;
    bool DeleteDeviceFile(const CProvModel& model) const;
    // Copies the template text from `in` to `out` in blocks of 8 KB with the placeholders
    // filled; false when a read or a write fails.
    bool Expand(const CProvModel& model, std::istream& in, std::ostream& out, const std::string& mac) const;
    // Fills the placeholders of one block; a "{" too near the end without its "}" is cut
    // into `held` for the next block.
    void ExpandPlaceholders(const CProvModel& model, std::u32string& text, std::u32string& held, const std::u32string& mac) const;
    // The device file for a MAC; empty when the MAC is not twelve hex digits.
    std::filesystem::path DeviceFileName(const std::string& mac) const;

    void SetOwner(CProvDevice* owner) { m_owner = owner; }
    const std::string& Pattern() const { return m_pattern; }
    const std::string& Name() const { return m_name; }
    const std::string& Hash() const { return m_hash; }
    Kind FileKind() const { return m_kind; }

private:
    std::string m_pattern, m_name, m_hash;
    Kind m_kind = Dynamic;
    CProvDevice* m_owner = nullptr;
};

} // namespace KELvo
