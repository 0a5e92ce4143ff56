/*
 * Exports prompts into one folder per user, with the sound files beside one UTF-16 XML index per
 * service. Run sorts the entries so that those of a user and service are adjacent, and opens a new
 * index whenever either changes. CopyEntry reads a prompt's data, copies its sound file and only
 * then adds it to the index, which IndexWriter builds in memory until Flush writes it. Files are
 * replaced through a temporary file and a rename, so a failed write leaves the previous file as it
 * was. The writer's calls must come in the order Open, WriteService, WriteFile, CloseService,
 * Flush.
 */
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"

#include "Components/Common/PropertyMap/Xml.h"
#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Com/Bstr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using PromptEditing::FormatText;

namespace {

// Declares UTF-16 to match the bytes WriteTextFileReplacing produces; the two have to change
// together.
constexpr char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\" ?>";

// An empty folder stays empty, since adding a slash would turn a relative path into one at the
// root.
std::string WithSlash(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

// Guards names that become part of a path: a separator in one would place the folder or index
// somewhere else. The backslash is refused as well, although it is an ordinary character in Linux
// file names.
bool HasSeparator(const std::string& name)
{
    return name.find_first_of("/\\") != std::string::npos;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may accept fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated; a result of zero counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* p, std::size_t size)
{
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A temporary file beside the target, filled by fill(fd), given the usual mode and renamed
// over the target; removed on any failure.
template <class Fill>
bool ReplaceFile(const std::string& target, Fill fill)
{
    // The temporary file must be in the target's folder because rename cannot cross file systems.
    // mkostemp replaces the six X characters in this string, so temp afterwards holds the real
    // name for rename and unlink.
    std::string temp = PromptEditing::FolderOf(target) + ".mrfXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file readable by its owner alone, hence the explicit mode before it
    // takes the target's name.
    bool ok = fill(fd) && ::fchmod(fd, 0644) == 0;
    // close can report a delayed write error, so its result counts before the old file is
    // replaced.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// known separates a file that could not be examined from an empty one, as the size is 0 in both
// cases.
std::uint64_t FileSize(const std::string& path, bool* known)
{
    struct stat st {};
    *known = ::stat(path.c_str(), &st) == 0;
    return *known ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Carries no data: it unwinds from any failed read to Run, which discards the open index and shows
// a single message.
struct ReadFailure {};

// The getter is called in the argument list and text is taken by reference, so the body sees the
// value the getter filled in. One Bstr can therefore serve several reads in a row.
std::string Read(HRESULT hr, const Bstr& text)
{
    if (FAILED(hr)) throw ReadFailure{};
    return text.Utf8();
}

} // namespace

// Pads to at least four upper-case digits: 1033 becomes 0x0409. The largest 32-bit value needs ten
// characters and the terminator, which fits the buffer.
std::string LanguageIdText(std::uint32_t language)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", language);
    return text;
}

// Copies from the descriptor's current position to its end and leaves it open for the caller. A
// read error makes the fill fail, so a partly copied file never takes the destination's name.
bool CopyFdReplacing(int in, const std::string& destination)
{
    return ReplaceFile(destination, [in](int out) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
        }
    });
}

bool CopyFileReplacing(const std::string& source, const std::string& destination)
{
    // The source is opened before anything is created, so a missing source leaves the destination
    // untouched.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const bool ok = CopyFdReplacing(in, destination);
    ::close(in);
    return ok;
}

bool WriteTextFileReplacing(const std::string& path, const std::u16string& text)
{
    return ReplaceFile(path, [&text](int fd) {
        // The byte order mark comes first, then each unit with its low byte leading, whatever the
        // host's own order: the letter A (0x0041) is written as 41 00.
        std::string bytes = "\xFF\xFE";
        bytes.reserve(2 + text.size() * 2);
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return WriteAll(fd, bytes.data(), bytes.size());
    });
}

// ---- IndexWriter

void IndexWriter::Line(int indent)
{
    text_ += u"\r\n";
    text_.append(static_cast<std::size_t>(indent), u' ');
}

void IndexWriter::Tag(const char16_t* name, bool end)
{
    text_ += end ? u"</" : u"<";
    text_ += name;
    text_ += u'>';
}

void IndexWriter::TagWith(const char16_t* name, const char16_t* attribute, const std::string& value)
{
    text_ += u'<';
    text_ += name;
    text_ += u' ';
    text_ += attribute;
    text_ += u"=\"";
    Escaped(value);
    text_ += u"\">";
}

// Values pass through here before entering the XML, so markup characters in a name cannot break
// the index. Tag and attribute names are written as they are and must be literals.
void IndexWriter::Escaped(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    XmlEscapeAppend(wide.data(), wide.size(), text_);
}

// Whatever an earlier index still held is dropped, so Flush has to come first. An existing user
// folder is reused; otherwise only its last level is created, and the parent must exist. On
// failure the user is told and the writer stays empty.
bool IndexWriter::Open(const std::string& userFolder, const std::string& userDisplayName, const std::string& user,
                       const std::string& service)
{
    Discard();
    const bool named = !HasSeparator(userDisplayName) && !HasSeparator(user) && !HasSeparator(service);
    if (!named || (!FolderExists(userFolder) && ::mkdir(userFolder.c_str(), 0755) != 0)) {
        prompter_.Message(FormatText(ConsoleText(IDS_ERR_CREATE_FOLDER), {userFolder}), IRunPrompter::Icon::Error);
        return false;
    }
    path_ = WithSlash(userFolder) + service + ".xml";
    text_ = kDeclaration;
    text_ += u"\r\n";
    Tag(u"media");
    text_ += u"\r\n";
    files_ = 0;
    return true;
}

// Leaves the mr-service element open, because the service's files are nested in it until
// CloseService ends it.
void IndexWriter::WriteService(const std::string& service, const std::string& displayName,
                               const std::string& description, std::uint32_t language)
{
    TagWith(u"mr-service", u"id", service);
    Line(4);
    TagWith(u"language", u"langid", LanguageIdText(language));
    Line(8);
    Tag(u"display-name");
    Escaped(displayName);
    Tag(u"display-name", true);
    Line(8);
    Tag(u"description");
    Escaped(description);
    Tag(u"description", true);
    Line(4);
    Tag(u"language", true);
}

void IndexWriter::WriteFile(const std::string& prompt, std::uint32_t language, const std::string& file,
                            const std::string& displayName, const std::string& description)
{
    Line(4);
    TagWith(u"mr-file", u"id", prompt);
    Line(8);
    TagWith(u"language", u"langid", LanguageIdText(language));
    const std::pair<const char16_t*, const std::string*> texts[] = {
        {u"file", &file}, {u"display-name", &displayName}, {u"description", &description}};
    for (const auto& [name, value] : texts) {
        Line(12);
        Tag(name);
        Escaped(*value);
        Tag(name, true);
    }
    Line(8);
    Tag(u"language", true);
    Line(4);
    Tag(u"mr-file", true);
    // Flush looks at this count: an index without a single file is never written.
    ++files_;
}

void IndexWriter::CloseService()
{
    if (!IsOpen()) return;
    text_ += u"\r\n";
    Tag(u"mr-service", true);
    text_ += u"\r\n";
}

// Ends the media element that Open began and writes the index. The state is discarded on success
// and failure alike, so a second call writes nothing. False means only that the write failed;
// having nothing to write counts as success.
bool IndexWriter::Flush()
{
    bool ok = true;
    if (IsOpen() && files_ > 0) {
        Tag(u"media", true);
        if (!WriteTextFileReplacing(path_, text_)) {
            prompter_.Message(FormatText(ConsoleText(IDS_ERR_CREATE_FILE), {path_}), IRunPrompter::Icon::Error);
            ok = false;
        }
    }
    Discard();
    return ok;
}

void IndexWriter::Discard()
{
    path_.clear();
    text_.clear();
    files_ = 0;
}

// ---- ExportRun

ExportRun::ExportRun(IRunPrompter& prompter, FreeSpace freeSpace)
    : prompter_(prompter), freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(GetFreeDiskSpace))
{
}

// Stop ends the export, Next goes on to the following entry, including when this one was passed
// over. A failed read of the item throws instead, since no index entry can be made without its
// texts.
ExportRun::Step ExportRun::CopyEntry(IMRConnection* connection, const ExportEntry& entry,
                                     const std::string& userFolder, IndexWriter& writer)
{
    ComPtr<IMRItem> item;
    if (FAILED(connection->OpenItem(0, Bstr::FromUtf8(entry.service), Bstr::FromUtf8(entry.prompt),
                                    static_cast<std::int32_t>(entry.language), Bstr(), item.Put())))
        throw ReadFailure{};
    Bstr text;
    const std::string path = Read(item->get_FileName(&text), text);
    const std::string displayName = Read(item->get_DisplayName(&text), text);
    const std::string description = Read(item->get_Description(&text), text);

    const std::string file = BaseName(path);
    const std::string destination = WithSlash(userFolder) + file;
    if (CopyFileReplacing(path, destination)) {
        // Added only after the copy succeeded, so the index names no file that failed to arrive.
        writer.WriteFile(entry.prompt, entry.language, file, displayName, description);
        return Step::Next;
    }
    // Once the user has chosen to ignore failures, every later copy failure is passed over without
    // a message, whatever its cause.
    if (skipFailures_) return Step::Next;
    ++failures_;
    // With the source present the trouble is taken to lie in reading it or writing the target,
    // which would likely hit the next files too, so the run stops. A missing source concerns this
    // prompt alone and the run continues.
    if (PromptEditing::FileExists(path)) {
        std::string message = FormatText(ConsoleText(IDS_ERR_COPY_FILE), {path, destination});
        bool known = false;
        const std::uint64_t size = FileSize(path, &known);
        // The disk space hint needs a known size: a file of 5 MB with 3 MB free gets it, one that
        // cannot be measured does not.
        if (known && freeSpace_(userFolder) < size) message += "\n" + ConsoleText(IDS_ERR_DISK_SPACE);
        prompter_.Message(message, IRunPrompter::Icon::Error);
        return Step::Stop;
    }
    prompter_.Message(FormatText(ConsoleText(IDS_ERR_SOUND_MISSING),
                                 {entry.service, entry.userDisplayName, displayName,
                                  PromptEditing::LanguageName(static_cast<PromptEditing::LANGID>(entry.language)),
                                  path}),
                      IRunPrompter::Icon::Information);
    // The first missing file brings just its message, the second also the question. asked_ keeps
    // it from coming again: after a no, each later missing file still gets its own message.
    if (!asked_ && failures_ >= 2) {
        asked_ = true;
        skipFailures_ = prompter_.Message(ConsoleText(IDS_ASK_IGNORE_ALL), IRunPrompter::Icon::Question, true);
    }
    return Step::Next;
}

// False is returned only when the repository cannot be opened. The entries are taken by value
// because they are sorted here.
bool ExportRun::Run(const std::string& targetFolder, std::vector<ExportEntry> entries)
{
    failures_ = 0;
    skipFailures_ = asked_ = false;
    ComPtr<IPromptVault> repository;
    if (FAILED(OpenPromptVault(true, repository.Put()))) {
        prompter_.Message(ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE), IRunPrompter::Icon::Error);
        return false;
    }
    IndexWriter writer(prompter_);
    try {
        // The system's default language labels the service element of every index; each prompt
        // keeps the language of its own entry.
        std::int32_t serviceLanguage = 1033;
        if (FAILED(repository->get_DefaultLanguage(Bstr(u"System"), &serviceLanguage))) throw ReadFailure{};

        // Grouping is essential: if a user's service came up twice with another between, the
        // second index would replace the first under the same path. The loop below has to compare
        // with CompareNoCase too, or its group borders would not match this order.
        std::stable_sort(entries.begin(), entries.end(), [](const ExportEntry& a, const ExportEntry& b) {
            if (int c = CompareNoCase(a.user, b.user)) return c < 0;
            if (int c = CompareNoCase(a.service, b.service)) return c < 0;
            if (int c = CompareNoCase(a.prompt, b.prompt)) return c < 0;
            return a.language < b.language;
        });

        ComPtr<IMRConnection> connection;
        std::string previousUser, previousService, userFolder;
        bool first = true, flushed = false;
        for (const ExportEntry& entry : entries) {
            // first is needed because an empty user name would otherwise equal the initial
            // previousUser and no connection would be made.
            const bool newUser = first || CompareNoCase(entry.user, previousUser) != 0;
            if (newUser || CompareNoCase(entry.service, previousService) != 0) {
                writer.CloseService();
                // The previous service's index is finished before the next one opens. For the
                // first entry nothing is open and both calls do nothing.
                if (!writer.Flush()) {
                    flushed = true;
                    break;
                }
                if (newUser) {
                    // One connection serves all services of a user and is replaced only when the
                    // user changes.
                    connection.Reset();
                    if (FAILED(repository->Connect(Bstr::FromUtf8(entry.user), connection.Put()))) break;
                    // For target /out, display name Ann and user ann the folder is /out/Ann###ann,
                    // and the service Desk gets Desk.xml in it.
                    userFolder = WithSlash(targetFolder) + entry.userDisplayName + "###" + entry.user;
                }
                if (!writer.Open(userFolder, entry.userDisplayName, entry.user, entry.service)) break;
                writer.WriteService(entry.service, entry.serviceDisplayName, entry.serviceDisplayName,
                                    static_cast<std::uint32_t>(serviceLanguage));
            }
            first = false;
            previousUser = entry.user;
            previousService = entry.service;
            if (CopyEntry(connection.Get(), entry, userFolder, writer) == Step::Stop) break;
        }
        // Reached after the last entry and after a break as well, so prompts copied before a stop
        // still get their index. After a failed Flush there is nothing left to write.
        if (!flushed) {
            writer.CloseService();
            writer.Flush();
        }
    } catch (const ReadFailure&) {
        // Only the index in progress is dropped; indexes already written and sound files already
        // copied stay in the target folder.
        writer.Discard();
        prompter_.Message(ConsoleText(IDS_ERR_READING), IRunPrompter::Icon::Error);
    }
    return true;
}

} // namespace KELvo::PromptVaultConsole
