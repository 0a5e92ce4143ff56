-- The recording database, in the SQL common to SQLite and PostgreSQL. Times are OLE dates in
-- local time (days since 30 December 1899, the time of day as the fraction). Identifiers of
-- calls, sessions and queues are GUIDs in upper-case registry form ("{...}"), as the
-- procedures format them before binding. Keys grow with insertion: each insert takes one
-- above the table's highest.

-- One row per recording file: one recorded stretch of a conversation. MediaFileName is
-- relative to the folder row ("<day folder>/<file>"); NULL without a file or once the file
-- was deleted, when the row stays.
CREATE TABLE RQ_CallRecord (
    pkId INTEGER NOT NULL PRIMARY KEY,
    OrgName VARCHAR(255) NOT NULL,
    OrgNumber VARCHAR(50) NOT NULL,
    OrgLine VARCHAR(50) NOT NULL,
    DestName VARCHAR(255) NOT NULL,
    DestNumber VARCHAR(50) NOT NULL,
    DestLine VARCHAR(50) NOT NULL,
    StartTime DOUBLE PRECISION NOT NULL,
    Direction INTEGER NOT NULL,
    Duration INTEGER NOT NULL,
    MediaFileName VARCHAR(260),
    Comment TEXT NOT NULL DEFAULT '',
    RawParty TEXT,
    SessionID VARCHAR(38),
    Importance INTEGER,
    QueueID VARCHAR(38),
    fkFolder INTEGER,
    MediaFileSize BIGINT
);
CREATE INDEX RQ_CallRecord_StartTime ON RQ_CallRecord (StartTime);

-- One row per party of a recorded conversation. The selection joins records to parties and
-- matches parties by line, by user and by record: each has its index.
CREATE TABLE RQ_Parties (
    fkCallRecord INTEGER NOT NULL,
    fkUser INTEGER,
    TimeOffsetInMs INTEGER NOT NULL,
    Duration INTEGER NOT NULL,
    Line VARCHAR(50) NOT NULL,
    Number VARCHAR(50) NOT NULL,
    PartyOrder INTEGER NOT NULL,
    IsDestination INTEGER NOT NULL,
    LineType INTEGER NOT NULL,
    CallID VARCHAR(38) NOT NULL
);
CREATE INDEX RQ_Parties_Record ON RQ_Parties (fkCallRecord);
CREATE INDEX RQ_Parties_Line ON RQ_Parties (Line);
CREATE INDEX RQ_Parties_User ON RQ_Parties (fkUser);

-- Users met in recorded conversations. A SID is stored once: every rights refresh of the
-- recording store looks users up by it.
CREATE TABLE RQ_User (
    pkId INTEGER NOT NULL PRIMARY KEY,
    SID VARCHAR(75) NOT NULL UNIQUE,
    DisplayName VARCHAR(255) NOT NULL
);

-- The users whose recordings can be given rights.
CREATE VIEW RQ_Users AS SELECT pkId, SID, DisplayName FROM RQ_User;

-- Folders that hold recording files: the recording root without its trailing "/".
CREATE TABLE RQ_Folder (
    pkId INTEGER NOT NULL PRIMARY KEY,
    path VARCHAR(480) NOT NULL
);

CREATE TABLE RQ_Queue (
    QueueID VARCHAR(38) NOT NULL PRIMARY KEY,
    DisplayName VARCHAR(255) NOT NULL
);

-- The full path of each record's file; NULL when the record has no file or its folder row
-- is missing.
CREATE VIEW RQ_CallRecordView AS
    SELECT r.pkId AS pkId,
           CASE WHEN r.MediaFileName IS NULL THEN NULL ELSE f.path || '/' || r.MediaFileName END AS MediaFileName
    FROM RQ_CallRecord r LEFT OUTER JOIN RQ_Folder f ON r.fkFolder = f.pkId;

-- Access rights of the recording store: one row per object ('L' line, 'U' user, 'G' the
-- global descriptor).
CREATE TABLE RQ_Security (
    Id VARCHAR(255) NOT NULL,
    ObjectType CHAR(1) NOT NULL,
    SD TEXT,
    ModificationTime DOUBLE PRECISION NOT NULL,
    PRIMARY KEY (Id, ObjectType)
);
