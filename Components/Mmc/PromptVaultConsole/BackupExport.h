// Writing a prompt backup: the index writer that builds one user's index of one service
// (UTF-16 with its byte-order mark, CR LF, 4-space indents) and the export run that copies
// the chosen prompt versions out of the store into the backup folder, one folder per user
// named "<display name>###<user>". Media and index files are written beside their target
// and renamed over it once complete. Messages and questions go through the run's prompter.
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The message boxes of the export and import runs, under the snap-in's caption.
class IRunPrompter {
public:
    enum class Icon { None, Information, Warning, Error, Question };
    virtual ~IRunPrompter() = default;
    // OK alone, or Yes and No with No the default when yesNo (true for Yes).
    virtual bool Message(const std::string& text, Icon icon, bool yesNo = false) = 0;
};

// One prompt in one language to export, with the texts of its user and service.
struct ExportEntry {
    std::string user;            // the store's owner name
    std::string userDisplayName; // as the tree shows it
    std::string service;
    std::string serviceDisplayName; // the service's name when the store gives none
    std::string prompt;
    std::uint32_t language = 0;
};

// "0x%04X" of a language identifier.
std::string LanguageIdText(std::uint32_t language);

class IndexWriter {
public:
    explicit IndexWriter(IRunPrompter& prompter) : prompter_(prompter) {}

    // The user folder (a direct child of an existing folder) made when missing and a new
    // document for the service's index; false after message 139 when a name holds a slash
    // or a backslash or the folder cannot be made.
    bool Open(const std::string& userFolder, const std::string& userDisplayName, const std::string& user,
              const std::string& service);
    void WriteService(const std::string& service, const std::string& displayName, const std::string& description,
                      std::uint32_t language);
    void WriteFile(const std::string& prompt, std::uint32_t language, const std::string& file,
                   const std::string& displayName, const std::string& description);
    void CloseService();
    // Writes the open index when it lists a file, then closes it; false after message 131
    // when the file cannot be written (nothing of it is left).
    bool Flush();
    // Closes the open index without writing it.
    void Discard();

    bool IsOpen() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    const std::u16string& Text() const { return text_; }

private:
    void Line(int indent);
    void Tag(const char16_t* name, bool end = false);
    void TagWith(const char16_t* name, const char16_t* attribute, const std::string& value);
    void Escaped(const std::string& text);

    IRunPrompter& prompter_;
    std::u16string text_;
    std::string path_;
    std::size_t files_ = 0;
};

// The export of the chosen entries into a backup folder.
class ExportRun {
public:
    using FreeSpace = std::function<std::uint64_t(const std::string& folder)>;

    // Free space comes from the file system unless given.
    explicit ExportRun(IRunPrompter& prompter, FreeSpace freeSpace = {});

    // False only when the store cannot be reached (message 114); true otherwise, also when
    // the run stopped after a message.
    bool Run(const std::string& targetFolder, std::vector<ExportEntry> entries);

private:
    enum class Step { Next, Stop };
    Step CopyEntry(IMRConnection* connection, const ExportEntry& entry, const std::string& userFolder,
                   IndexWriter& writer);

    IRunPrompter& prompter_;
    FreeSpace freeSpace_;
    unsigned failures_ = 0;
    bool skipFailures_ = false;
    bool asked_ = false;
};

// Copies the file to a temporary file beside the destination and renames it over the
// destination; false (destination untouched, nothing left) when any step fails.
bool CopyFileReplacing(const std::string& source, const std::string& destination);
// The same from an open file, read from its current position.
bool CopyFdReplacing(int source, const std::string& destination);
// Writes the text (FF FE, UTF-16LE) the same way.
bool WriteTextFileReplacing(const std::string& path, const std::u16string& text);

} // namespace KELvo::PromptVaultConsole
