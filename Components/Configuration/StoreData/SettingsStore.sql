-- The configuration store's tables, in the SQL common to SQLite and PostgreSQL.

-- Every version of every configuration object; the store only ever appends to it. A
-- version's Props text must not be NULL: the store refuses to read such a row.
CREATE TABLE CFG_Objects2 (
    ID VARCHAR(40) NOT NULL,
    CommitStamp INTEGER NOT NULL,
    Props TEXT,
    PRIMARY KEY (ID, CommitStamp)
);

-- The open sessions.
CREATE TABLE CFG_Sessions (
    ID INTEGER NOT NULL PRIMARY KEY,
    AppName VARCHAR(256)
);

-- Object locks: the session (Lock) that holds the object (ID).
CREATE TABLE CFG_Editing (
    ID VARCHAR(40) NOT NULL PRIMARY KEY,
    Lock INTEGER NOT NULL
);
CREATE INDEX CFG_Editing_Lock ON CFG_Editing (Lock);

-- The one increasing sequence that session ids and commit stamps are drawn from. Its only
-- row is updated inside the transaction that uses the value, so a commit's stamp stays
-- taken until its versions are in, and no session can begin in between.
CREATE TABLE CFG_Sequence (
    ID INTEGER NOT NULL PRIMARY KEY,
    LastValue INTEGER NOT NULL
);
INSERT INTO CFG_Sequence (ID, LastValue) VALUES (1, 0);
