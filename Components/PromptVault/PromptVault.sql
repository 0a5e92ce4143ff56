-- The prompt and recording store's metadata, in the SQL common to SQLite and PostgreSQL.

-- The one increasing sequence that item, connection and file numbers are drawn from.
CREATE TABLE MR_Sequence (
    ID INTEGER NOT NULL PRIMARY KEY,
    LastValue INTEGER NOT NULL
);
INSERT INTO MR_Sequence (ID, LastValue) VALUES (1, 0);

-- Owners with a default language of their own; "System" stands for the shared prompts
-- and gives the default of every owner without a row.
CREATE TABLE MR_Owners (
    OwnerName VARCHAR(128) NOT NULL PRIMARY KEY,
    DefaultLanguage INTEGER NOT NULL
);
INSERT INTO MR_Owners (OwnerName, DefaultLanguage) VALUES ('System', 1033);

-- The texts of a service per language.
CREATE TABLE MR_Services (
    ServiceName VARCHAR(64) NOT NULL,
    LanguageID INTEGER NOT NULL,
    DisplayName VARCHAR(128),
    Description VARCHAR(255),
    PRIMARY KEY (ServiceName, LanguageID)
);

-- Items: one file of one owner per service, item name, language and extension. FileName
-- is the committed file in the owner's folder. An item made by a connection that has not
-- committed yet carries that connection in CreatedBy and is seen by it alone.
CREATE TABLE MR_Items (
    ItemID INTEGER NOT NULL PRIMARY KEY,
    OwnerName VARCHAR(128) NOT NULL,
    ServiceName VARCHAR(64) NOT NULL,
    IdentityName VARCHAR(128) NOT NULL,
    LanguageID INTEGER NOT NULL,
    Extension VARCHAR(32) NOT NULL,
    DisplayName VARCHAR(128) NOT NULL,
    Description VARCHAR(255) NOT NULL,
    FileName VARCHAR(255) NOT NULL,
    LastModificationDate DOUBLE PRECISION NOT NULL,
    CreatedBy INTEGER,
    UNIQUE (OwnerName, ServiceName, IdentityName, LanguageID, Extension)
);
CREATE INDEX MR_Items_Service ON MR_Items (ServiceName, IdentityName);

-- Open connections: the owner and the process that owns each (host, process id and the
-- process's start time), so that a new process ends only the connections of processes
-- that are gone.
CREATE TABLE MR_Connections (
    ConnectionID INTEGER NOT NULL PRIMARY KEY,
    OwnerName VARCHAR(128) NOT NULL,
    Host VARCHAR(255) NOT NULL,
    ProcessID INTEGER NOT NULL,
    ProcessStart BIGINT NOT NULL,
    IsOpen INTEGER NOT NULL
);

-- The pending change of an item by a connection: its working file (a file to be written,
-- or the committed one when only the properties change), the texts to set, and whether
-- the item is to be deleted. An item has at most one pending change at a time.
CREATE TABLE MR_Pending (
    ItemID INTEGER NOT NULL PRIMARY KEY,
    ConnectionID INTEGER NOT NULL,
    WorkFileName VARCHAR(255) NOT NULL,
    ModifiesFile INTEGER NOT NULL,
    ModifiesProperties INTEGER NOT NULL,
    DisplayName VARCHAR(128),
    Description VARCHAR(255),
    Deleted INTEGER NOT NULL
);
CREATE INDEX MR_Pending_Connection ON MR_Pending (ConnectionID);
