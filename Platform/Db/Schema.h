// The schema installer: creates or upgrades a component's tables from its schema file.
//
// A component's schema is one SQL file in the SQL common to both backends. Its statements
// end with a ";" at the end of a line (spaces after it allowed); a ";" anywhere else belongs
// to the statement, so one statement may span lines but must not end a line with ";" inside
// a literal. Only plain statements: no procedural SQL, which the backends do not share.
// Lines of the form
//     -- version <N>
// start the statements that bring the schema from version N-1 to N; statements before the
// first such line are version 1. Versions rise by one from section to section.
// What the backends do not share (sequences, triggers, their row addresses) goes in
// statements of one backend alone: a line "-- sqlite only" or "-- postgresql only" just
// before a statement keeps that statement to the backend it names.
//
// The installed version of each component is kept in a table of the installer's own,
// "DbSchemaVersions" (Component, Version).
#pragma once
#include "Platform/Db/Db.h"

#include <string_view>

namespace Platform::Db {

// Brings `component`'s schema to `version` in one transaction: runs the sections above the
// installed version (all of them on a fresh database) and records `version`. When that
// version is installed already nothing runs. Throws Error: the driver's error of a statement
// that failed (nothing of the install remains), or kind Other when the text's last section
// is not `version`, its version lines do not count up by one, or the installed version is
// newer than `version`. Installers in several processes at once wait for each other. Not
// for use inside an open transaction.
void InstallSchema(Connection& connection, std::string_view component, int version, std::string_view sqlText);

// The installed version of `component`'s schema; 0 when none is.
int InstalledSchemaVersion(Connection& connection, std::string_view component);

} // namespace Platform::Db
