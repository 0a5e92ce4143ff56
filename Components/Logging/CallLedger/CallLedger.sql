-- The call log, in the SQL common to SQLite and PostgreSQL. Times are OLE dates in local
-- time (days since 30 December 1899, the time of day as the fraction), as the logger
-- passes them. Keys grow with insertion: each insert takes one above the table's highest.

-- Lines, once each: the line identifier, its dialable address and its kind.
CREATE TABLE Tally2_Line (
    DictKey INTEGER NOT NULL PRIMARY KEY,
    LineID VARCHAR(50) NOT NULL,
    LineDialAddress VARCHAR(50) NOT NULL,
    LineType INTEGER NOT NULL,
    UNIQUE (LineID, LineDialAddress, LineType)
);

-- Users, once each. UserID is the user's security identifier in string form (the line
-- identifier for an external party).
CREATE TABLE Tally2_User (
    DictKey INTEGER NOT NULL PRIMARY KEY,
    UserID VARCHAR(128) NOT NULL,
    DispName VARCHAR(255) NOT NULL,
    DialAddress VARCHAR(50) NOT NULL,
    UNIQUE (UserID, DispName, DialAddress)
);
CREATE INDEX Tally2_User_UserID ON Tally2_User (UserID);

-- The system call log as its first releases kept it.
CREATE TABLE Tally2_Conversation (
    DictKey INTEGER NOT NULL PRIMARY KEY,
    LineKey1 INTEGER NOT NULL,
    UserKey1 INTEGER NOT NULL,
    LineKey2 INTEGER NOT NULL,
    UserKey2 INTEGER NOT NULL,
    ConvType INTEGER NOT NULL,
    StartTime DOUBLE PRECISION NOT NULL,
    BothConnectedTime DOUBLE PRECISION,
    EndTime DOUBLE PRECISION NOT NULL
);
CREATE INDEX Tally2_Conversation_StartTime ON Tally2_Conversation (StartTime);

-- The user call journal: one row per conversation as users see it.
CREATE TABLE Tally2_Conversation2 (
    DictKey INTEGER NOT NULL PRIMARY KEY,
    ConvTypeFC1 INTEGER NOT NULL,
    LineKey1 INTEGER NOT NULL,
    UserKey1 INTEGER NOT NULL,
    ConvTypeFC2 INTEGER NOT NULL,
    LineKey2 INTEGER NOT NULL,
    UserKey2 INTEGER NOT NULL,
    ConvType INTEGER NOT NULL,
    StartTime DOUBLE PRECISION NOT NULL,
    EndTime DOUBLE PRECISION NOT NULL,
    BothConnectedTime DOUBLE PRECISION
);
CREATE INDEX Tally2_Conversation2_User1 ON Tally2_Conversation2 (UserKey1);
CREATE INDEX Tally2_Conversation2_User2 ON Tally2_Conversation2 (UserKey2);

-- version 2
-- The TAPI call identifier of the legs, the numbers external outbound legs dialled, and
-- the switchboard state at the end. Rows of the first format keep 0 and 256 (normal).
ALTER TABLE Tally2_Conversation ADD COLUMN CallHubID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE Tally2_Conversation ADD COLUMN TAPICalledIDNumber1 VARCHAR(50);
ALTER TABLE Tally2_Conversation ADD COLUMN TAPICalledIDNumber2 VARCHAR(50);
ALTER TABLE Tally2_Conversation ADD COLUMN DisconnectionCode INTEGER NOT NULL DEFAULT 256;
