/*
 * Brings a component's tables up to a wanted version from one SQL text that holds its whole
 * history. The text is first cut into numbered sections of single statements, and a malformed text
 * or a wrong last version throws before the database is touched. Then, in one transaction, a lock
 * is taken, the recorded version is read, the sections above it run in order and the new version
 * is recorded. The lock has to come before the read, since the version read decides what runs.
 */
#include "Platform/Db/Schema.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace Platform::Db {

namespace {

constexpr const char* kCreateVersions =
    "CREATE TABLE IF NOT EXISTS DbSchemaVersions (Component VARCHAR(128) PRIMARY KEY, Version INTEGER NOT NULL)";

struct Statement {
    std::string sql;
    std::optional<Backend> only; // runs on that backend alone
};

// Starts at 1 because text before any version line belongs to version 1.
struct Section {
    int version = 1;
    std::vector<Statement> statements;
};

// The result points into the text given. The casts matter: isspace is undefined for a negative
// char, which a UTF-8 byte can be. A trailing '\r' goes too, so CRLF text is recognised as well.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The N of a line "-- version N", else 0.
int VersionLine(std::string_view line)
{
    line = Trim(line);
    if (!line.starts_with("--")) return 0;
    line = Trim(line.substr(2));
    if (!line.starts_with("version")) return 0;
    line = Trim(line.substr(7));
    int n = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    // The number must fill the rest of the line: "-- version 2" gives 2, while "-- version 2 adds
    // an index", "-- version 0" and a number too large for int give 0 and stay plain comments.
    return ec == std::errc() && end == line.data() + line.size() && n > 0 ? n : 0;
}

// The backend of a line "-- sqlite only" or "-- postgresql only", else none.
std::optional<Backend> BackendLine(std::string_view line)
{
    line = Trim(line);
    if (!line.starts_with("--")) return std::nullopt;
    line = Trim(line.substr(2));
    if (line == "sqlite only") return Backend::Sqlite;
    if (line == "postgresql only") return Backend::Postgresql;
    return std::nullopt;
}

// True when the text holds something besides spaces and comment lines.
bool HasSql(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(start, end - start));
        if (!line.empty() && !line.starts_with("--")) return true;
        start = end + 1;
    }
    return false;
}

Error MisplacedBackendLine()
{
    return Error(ErrorKind::Other, "a line \"-- sqlite only\" or \"-- postgresql only\" must stand just before "
                                   "a statement of its own section");
}

// A statement ends only where ';' is the last character of a line, trailing blanks aside; a ';'
// further left stays inside the statement.
std::vector<Section> Split(std::string_view sqlText)
{
    std::vector<Section> sections(1);
    std::string statement;
    std::optional<Backend> only;
    bool marked = false;
    // Text with nothing but comments is dropped, yet the pending backend mark is kept, so comments
    // may stand between the mark and its statement. A mark still set after this call has found no
    // statement.
    auto finish = [&] {
        if (HasSql(statement)) {
            sections.back().statements.push_back({statement, only});
            only.reset();
        }
        statement.clear();
    };
    std::size_t start = 0;
    while (start < sqlText.size()) {
        std::size_t end = sqlText.find('\n', start);
        if (end == std::string_view::npos) end = sqlText.size();
        std::string_view line = sqlText.substr(start, end - start);
        start = end + 1;
        if (int v = VersionLine(line)) {
            finish();
            if (only) throw MisplacedBackendLine();
            // A first line "-- version 1" names the section the text starts with.
            bool first = !marked && sections[0].statements.empty();
            // Without this flag an empty version 1 section would make the following "-- version 2"
            // count as a first line, due to be 1. Text that opens with SQL instead expects 2 at
            // its first version line.
            marked = true;
            int expected = first ? 1 : sections.back().version + 1;
            if (v != expected)
                throw Error(ErrorKind::Other, "the schema's version lines must count up from 1 by one: found version " +
                                                  std::to_string(v) + " where " + std::to_string(expected) + " was due");
            if (!first) sections.emplace_back();
            sections.back().version = v;
            continue;
        }
        if (auto backend = BackendLine(line)) {
            // Refuses a mark in the middle of a statement, and a second mark before the first has
            // been used.
            if (HasSql(statement) || only) throw MisplacedBackendLine();
            only = backend;
            continue;
        }
        std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.back() == ';' && !trimmed.starts_with("--")) {
            statement.append(line.substr(0, line.rfind(';')));
            finish();
        } else {
            statement.append(line);
            statement += '\n';
        }
    }
    // The last statement may lack its ';'.
    finish();
    if (only) throw MisplacedBackendLine();
    return sections;
}

// Inside the transaction of an install: makes sure the versions table exists, with the
// installers of other processes waiting here until this one has committed, so that none
// runs a section another has run (SQLite's writer lock does that on its own; two servers'
// sessions creating the table at once would collide).
void LockVersions(Connection& c)
{
    // The lock is held until the transaction ends, and its one key makes installers of different
    // components wait for each other too. At read committed the next statement takes a new
    // snapshot, so the version read afterwards includes what the previous holder committed.
    if (c.GetBackend() == Backend::Postgresql) c.Execute("SELECT pg_advisory_xact_lock(7236150)");
    c.Execute(kCreateVersions);
}

int ReadVersion(Connection& connection, std::string_view component)
{
    Recordset rs = connection.Query("SELECT Version FROM DbSchemaVersions WHERE Component = ?", {component});
    // Recorded versions start at 1, so 0 can stand for a component without a row.
    return rs.Empty() ? 0 : rs[0][0].AsInt32();
}

} // namespace

// Creates the versions table when it is missing, so even this question can write to the database.
int InstalledSchemaVersion(Connection& connection, std::string_view component)
{
    return RunProcedure(connection, [&](Connection& c) {
        LockVersions(c);
        return ReadVersion(c, component);
    });
}

void InstallSchema(Connection& connection, std::string_view component, int version, std::string_view sqlText)
{
    std::vector<Section> sections = Split(sqlText);
    if (sections.back().version != version)
        throw Error(ErrorKind::Other, "the schema text of " + std::string(component) + " is of version " +
                                          std::to_string(sections.back().version) + ", not " + std::to_string(version));
    RunProcedure(connection, [&](Connection& c) {
        LockVersions(c);
        int installed = ReadVersion(c, component);
        if (installed == version) return;
        if (installed > version)
            throw Error(ErrorKind::Other, "the schema of " + std::string(component) + " is installed at version " +
                                              std::to_string(installed) + ", newer than " + std::to_string(version));
        for (const Section& section : sections) {
            // With version 1 installed and 3 wanted, sections 2 and 3 run; with 0 installed, all
            // of them do.
            if (section.version <= installed) continue;
            for (const Statement& statement : section.statements)
                if (!statement.only || *statement.only == c.GetBackend()) c.Execute(statement.sql);
        }
        // No row exists yet at 0, so an UPDATE would change nothing; later an INSERT would collide
        // with the primary key.
        if (installed == 0)
            c.Execute("INSERT INTO DbSchemaVersions (Component, Version) VALUES (?, ?)", {component, version});
        else
            c.Execute("UPDATE DbSchemaVersions SET Version = ? WHERE Component = ?", {version, component});
    });
}

} // namespace Platform::Db
