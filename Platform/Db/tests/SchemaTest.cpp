/*
 * Exercises InstallSchema, which brings a named component's tables to a version from one text that
 * holds all its sections, and InstalledSchemaVersion, which tells where the component stands. The
 * tests install, repeat, upgrade and fail on purpose, then compare the recorded version with the
 * tables and rows really there. Both must move together: a refused or failed install leaves the
 * earlier version and its data as they were.
 */
#include "BackendTest.h"
#include "Platform/Db/Schema.h"

namespace Platform::Db::Tests {
namespace {

class DbSchemaTest : public BackendTest {};

// Version 1 of a schema: statements over several lines, a ";" inside a literal and
// comments, as a component's schema file holds them.
constexpr const char* kVersion1 = R"(-- The things of the component.
CREATE TABLE Things (
    ID VARCHAR(40) PRIMARY KEY,   -- upper-case
    Note TEXT
);
CREATE INDEX ThingsNote ON Things (Note);
INSERT INTO Things (ID, Note) VALUES ('A', 'first; not the end');
)";

// A later version repeats the earlier text whole and appends its section after a "-- version N"
// line; the part before the first such line is version 1.
const std::string kVersion2 = std::string(kVersion1) + R"(
-- version 2
CREATE TABLE Owners (ID INTEGER PRIMARY KEY, Thing VARCHAR(40) REFERENCES Things (ID));
INSERT INTO Owners (ID, Thing) VALUES (1, 'A');
)";

TEST_P(DbSchemaTest, InstallingTwiceChangesNothing)
{
    Connection c = Open();
    // A component that was never installed reads as version 0.
    EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 0);
    InstallSchema(c, "Store", 1, kVersion1);
    // Running the statements again would fail on the existing table, so this call must notice that
    // version 1 is in place and do nothing.
    InstallSchema(c, "Store", 1, kVersion1);
    EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 1);
    Recordset rs = c.Query("SELECT ID, Note FROM Things");
    ASSERT_EQ(rs.Size(), 1u);
    EXPECT_EQ(rs[0]["Note"].AsText(), "first; not the end");
    EXPECT_FALSE(c.InTransaction());
}

TEST_P(DbSchemaTest, UpgradeRunsOnlyTheNewSections)
{
    Connection c = Open();
    InstallSchema(c, "Store", 1, kVersion1);
    InstallSchema(c, "Store", 2, kVersion2);
    InstallSchema(c, "Store", 2, kVersion2);
    EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 2);
    // One row in each table shows that no section ran twice: the upgrade from 1 to 2 skipped the
    // first, and the repeated call skipped both.
    EXPECT_EQ(Count(c, "Things"), 1);
    EXPECT_EQ(Count(c, "Owners"), 1);

    // A fresh database gets both sections at once; another component keeps its own version.
    InstallSchema(c, "Other", 1, "CREATE TABLE OtherThings (ID INTEGER);");
    EXPECT_EQ(InstalledSchemaVersion(c, "Other"), 1);
    EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 2);
}

TEST_P(DbSchemaTest, AFailedInstallLeavesNothingBehind)
{
    Connection c = Open();
    InstallSchema(c, "Store", 1, kVersion1);
    // The first CREATE of version 2 succeeds and the second fails on the same name, so there is
    // work to undo when the error comes.
    const std::string broken = std::string(kVersion1) + "\n-- version 2\nCREATE TABLE Owners (ID INTEGER);\nCREATE TABLE Owners (ID INTEGER);\n";
    try {
        InstallSchema(c, "Store", 2, broken);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The driver's own words about the statement that failed.
        EXPECT_TRUE(Contains(e.what(), "already exists"));
    }
    EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 1);
    EXPECT_THROW(c.Query("SELECT * FROM Owners"), Error);
    // Would fail on an existing Owners table had the broken attempt left one.
    InstallSchema(c, "Store", 2, kVersion2);
    EXPECT_EQ(Count(c, "Owners"), 1);
}

TEST_P(DbSchemaTest, TextsThatDoNotMatchTheirVersionAreRefused)
{
    Connection c = Open();
    // Starting from nothing, one call runs both sections.
    InstallSchema(c, "Store", 2, kVersion2);
    struct Case {
        const char* name;
        int version;
        std::string text;
    };
    const Case cases[] = {
        {"older than installed", 1, kVersion1},
        {"version argument above the text", 3, kVersion2},
        {"version argument below the text", 1, kVersion2},
        {"version lines skip one", 3, std::string(kVersion2) + "-- version 4\nCREATE TABLE X (ID INTEGER);\n"},
        {"version lines not starting at 1", 2, "-- version 2\nCREATE TABLE X (ID INTEGER);\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            InstallSchema(c, "Store", k.version, k.text);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Other);
        }
        // Still 2 after each refusal, so the cases do not influence one another.
        EXPECT_EQ(InstalledSchemaVersion(c, "Store"), 2);
    }
}

TEST_P(DbSchemaTest, AStatementMarkedForOneBackendRunsOnThatOneAlone)
{
    Connection c = Open();
    InstallSchema(c, "Store", 1, R"(CREATE TABLE Ran (Backend VARCHAR(20));
-- sqlite only
INSERT INTO Ran (Backend) VALUES ('sqlite');
-- What only the server has.
-- postgresql only
INSERT INTO Ran (Backend)
VALUES ('postgresql');
INSERT INTO Ran (Backend) VALUES ('both');
)");
    // Sorted by name, "both" comes ahead of either backend's own row, which is therefore always at
    // index 1.
    Recordset rs = c.Query("SELECT Backend FROM Ran ORDER BY Backend");
    ASSERT_EQ(rs.Size(), 2u);
    EXPECT_EQ(rs[0][0].AsText(), "both");
    EXPECT_EQ(rs[1][0].AsText(), GetParam() == Backend::Sqlite ? "sqlite" : "postgresql");

    // A mark must name the statement that follows it in its own section.
    const std::pair<int, const char*> misplaced[] = {
        {1, "-- sqlite only\n-- postgresql only\nCREATE TABLE X (ID INTEGER);\n"},
        {1, "CREATE TABLE X (ID INTEGER);\n-- sqlite only\n"},
        {2, "CREATE TABLE X (ID INTEGER);\n-- sqlite only\n-- version 2\nCREATE TABLE Y (ID INTEGER);\n"},
        {1, "CREATE TABLE X (\n-- sqlite only\nID INTEGER);\n"},
    };
    for (const auto& [version, text] : misplaced) {
        SCOPED_TRACE(text);
        EXPECT_THROW(InstallSchema(c, "Marked", version, text), Error);
        // Version 0 holds even where a valid CREATE TABLE precedes the misplaced mark.
        EXPECT_EQ(InstalledSchemaVersion(c, "Marked"), 0);
    }
}

KELVO_ON_BOTH_BACKENDS(DbSchemaTest);

} // namespace
} // namespace Platform::Db::Tests
