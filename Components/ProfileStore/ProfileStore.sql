-- The user properties database's tables, in the SQL common to SQLite and PostgreSQL.
--
-- The catalogue (groups, folders, properties) is reached only through the store's
-- procedures (Procedures.cpp). Names compare without regard to case: each name is kept
-- twice, folded into its key column (the comparison form) and as its first writer spelt it.

CREATE TABLE ProfileStore_Groups (
    GroupKey VARCHAR(255) NOT NULL PRIMARY KEY,
    Name VARCHAR(255) NOT NULL
);

CREATE TABLE ProfileStore_Folders (
    GroupKey VARCHAR(255) NOT NULL,
    FolderKey VARCHAR(255) NOT NULL,
    Name VARCHAR(255) NOT NULL,
    PRIMARY KEY (GroupKey, FolderKey)
);

-- Type is S, D or B; ValueCount the number of elements of the value (0: no value).
CREATE TABLE ProfileStore_Properties (
    PropID INTEGER NOT NULL PRIMARY KEY,
    GroupKey VARCHAR(255) NOT NULL,
    FolderKey VARCHAR(255) NOT NULL,
    PropKey VARCHAR(255) NOT NULL,
    Name VARCHAR(255) NOT NULL,
    Type VARCHAR(1) NOT NULL,
    ValueCount INTEGER NOT NULL,
    UNIQUE (GroupKey, FolderKey, PropKey)
);

-- The last PropID handed out. Its one row is updated inside the transaction that creates
-- the property, so two writers never draw the same number.
CREATE TABLE ProfileStore_Sequence (
    ID INTEGER NOT NULL PRIMARY KEY,
    LastValue INTEGER NOT NULL
);
INSERT INTO ProfileStore_Sequence (ID, LastValue) VALUES (1, 0);

-- The value tables: one row per element (Idx), strings cut into chunks (SubIdx) of at most
-- 255 characters whose stored length is Len.
CREATE TABLE ProfileStore_LongProperties (
    PropID INTEGER NOT NULL,
    Idx INTEGER NOT NULL,
    Val INTEGER
);
CREATE INDEX ProfileStore_LongProperties_PropID ON ProfileStore_LongProperties (PropID, Idx);

CREATE TABLE ProfileStore_StringProperties (
    PropID INTEGER NOT NULL,
    Idx INTEGER NOT NULL,
    SubIdx INTEGER NOT NULL,
    Len INTEGER NOT NULL,
    Val VARCHAR(255)
);
CREATE INDEX ProfileStore_StringProperties_PropID ON ProfileStore_StringProperties (PropID, Idx, SubIdx);
