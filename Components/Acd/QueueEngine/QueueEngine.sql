-- The call distributor's database, in the SQL common to SQLite and PostgreSQL. Dates are
-- OLE dates (days since 30 December 1899, local time) kept as DOUBLE PRECISION; flags are
-- INTEGER 0 or -1. The procedures over these tables are QueueEngineProcedures.cpp.

-- Queues. QueueNumber is the short number history rows use; a row with Deleted set stays
-- for the history and is no longer a queue.
CREATE TABLE ACD_Queue (
    QueueID VARCHAR(38) NOT NULL PRIMARY KEY,
    QueueNumber INTEGER NOT NULL UNIQUE,
    DisplayName VARCHAR(255),
    Prioritizer VARCHAR(38),
    PrioritizerData TEXT,
    AvailableStatus INTEGER NOT NULL DEFAULT 0,
    "Limit" INTEGER NOT NULL DEFAULT 0,
    Enabled INTEGER NOT NULL DEFAULT -1,
    QueueType INTEGER NOT NULL DEFAULT 0,
    Properties TEXT,
    Deleted DOUBLE PRECISION
);

-- Agents; the owner of a personal queue names it in PersonalQueueID.
CREATE TABLE ACD_Agent (
    AgentNumber INTEGER NOT NULL PRIMARY KEY,
    LoginName VARCHAR(255) NOT NULL UNIQUE,
    DisplayName VARCHAR(255),
    PersonalQueueID VARCHAR(38),
    AgentType INTEGER NOT NULL DEFAULT 0,
    Properties TEXT
);

-- Which agents serve which queue.
CREATE TABLE ACD_QueueAgent (
    QueueID VARCHAR(38) NOT NULL,
    AgentNumber INTEGER NOT NULL,
    PRIMARY KEY (QueueID, AgentNumber)
);

CREATE TABLE ACD_Workstation (
    Name VARCHAR(255) NOT NULL PRIMARY KEY,
    Address VARCHAR(255),
    DisplayName VARCHAR(255),
    Properties TEXT,
    Deleted DOUBLE PRECISION
);

-- Hosts running a distributor, known by their host name.
CREATE TABLE ACD_Host (
    HostNumber INTEGER NOT NULL PRIMARY KEY,
    HostName VARCHAR(255) NOT NULL UNIQUE,
    Properties TEXT
);

-- Sessions. SessionEnd is NULL while a session is open.
CREATE TABLE ACD_AgentSession (
    SessionNumber INTEGER NOT NULL PRIMARY KEY,
    SessionID VARCHAR(255),
    SessionType VARCHAR(255),
    SessionStart DOUBLE PRECISION,
    SessionEnd DOUBLE PRECISION,
    Address VARCHAR(255),
    WorkstationName VARCHAR(255),
    AgentNumber INTEGER,
    HostNumber INTEGER,
    Restorable INTEGER NOT NULL DEFAULT 0,
    Properties TEXT
);

CREATE TABLE ACD_CustomerSession (
    SessionNumber INTEGER NOT NULL PRIMARY KEY,
    SessionID VARCHAR(255),
    CustomerID VARCHAR(255),
    Address VARCHAR(255),
    Properties TEXT,
    SessionType VARCHAR(255),
    SessionStart DOUBLE PRECISION,
    SessionEnd DOUBLE PRECISION,
    QueueID VARCHAR(38),
    HostNumber INTEGER,
    Priority INTEGER NOT NULL DEFAULT 0,
    RestoreOrder DOUBLE PRECISION,
    ActivationTime DOUBLE PRECISION,
    Restorable INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ACD_CustomerSession_Queue ON ACD_CustomerSession (QueueID, SessionEnd);

-- History: one row per state change.
CREATE TABLE ACD_Events (
    EventTime DOUBLE PRECISION NOT NULL,
    State INTEGER NOT NULL,
    AgentNumber INTEGER,
    AgentSessionNumber INTEGER,
    CustomerSessionNumber INTEGER,
    QueueNumber INTEGER
);
CREATE INDEX ACD_Events_Time ON ACD_Events (EventTime);

-- State identifiers. NameKey is the name folded to lower case by the distributor, so a name
-- is registered once whatever its case.
CREATE TABLE ACD_AgentStateID (
    StateID INTEGER NOT NULL PRIMARY KEY,
    Name VARCHAR(255) NOT NULL,
    NameKey VARCHAR(255) NOT NULL UNIQUE,
    DisplayName VARCHAR(255)
);
CREATE TABLE ACD_AgentSessionStateID (
    StateID INTEGER NOT NULL PRIMARY KEY,
    Name VARCHAR(255) NOT NULL,
    NameKey VARCHAR(255) NOT NULL UNIQUE,
    DisplayName VARCHAR(255)
);
CREATE TABLE ACD_CustomerSessionStateID (
    StateID INTEGER NOT NULL PRIMARY KEY,
    Name VARCHAR(255) NOT NULL,
    NameKey VARCHAR(255) NOT NULL UNIQUE,
    DisplayName VARCHAR(255)
);

-- Open sessions that survive a restart.
CREATE VIEW ACD_CustomerSessionsForRestore AS
    SELECT SessionNumber, SessionID, CustomerID, Address, Properties, SessionType, SessionStart,
           QueueID, HostNumber, Priority, RestoreOrder, ActivationTime
    FROM ACD_CustomerSession
    WHERE SessionEnd IS NULL AND Restorable <> 0;
CREATE VIEW ACD_AgentSessionsForRestore AS
    SELECT SessionNumber, SessionID, SessionType, SessionStart, Address, WorkstationName,
           AgentNumber, HostNumber, Properties
    FROM ACD_AgentSession
    WHERE SessionEnd IS NULL AND Restorable <> 0;

-- version 2
-- The personal-agent algorithm's history: one row per finished conversation of an agent
-- with a request, with the request's address and customer identifier as they were then.
CREATE TABLE ALG_PersonalAgent (
    AgentNumber INTEGER NOT NULL,
    SessionNumber INTEGER NOT NULL,
    Address VARCHAR(255),
    CustomerID VARCHAR(255),
    TalkTime INTEGER NOT NULL,
    ConversationDate DOUBLE PRECISION NOT NULL
);
CREATE INDEX ALG_PersonalAgent_Address ON ALG_PersonalAgent (Address, ConversationDate);
CREATE INDEX ALG_PersonalAgent_CustomerID ON ALG_PersonalAgent (CustomerID, ConversationDate);

-- version 3
-- Every event gets the next running number of the history, so a reader can go on after the
-- last event it read. The database gives the number: the distributor writes history from
-- several connections at once, and numbers its writers chose could meet. Events stored
-- before are numbered in the order of their times.
ALTER TABLE ACD_Events ADD COLUMN EventID INTEGER;
-- sqlite only
UPDATE ACD_Events SET EventID = n.Number
FROM (SELECT rowid AS Place, ROW_NUMBER() OVER (ORDER BY EventTime, rowid) AS Number FROM ACD_Events) AS n
WHERE ACD_Events.rowid = n.Place;
-- postgresql only
UPDATE ACD_Events SET EventID = n.Number
FROM (SELECT ctid AS Place, ROW_NUMBER() OVER (ORDER BY EventTime, ctid) AS Number FROM ACD_Events) AS n
WHERE ACD_Events.ctid = n.Place;
CREATE UNIQUE INDEX ACD_Events_ID ON ACD_Events (EventID);
-- SQLite has one writer at a time, so the highest number plus one is the next one.
-- sqlite only
CREATE TRIGGER ACD_Events_Number AFTER INSERT ON ACD_Events FOR EACH ROW WHEN NEW.EventID IS NULL
BEGIN UPDATE ACD_Events SET EventID = (SELECT COALESCE(MAX(EventID), 0) + 1 FROM ACD_Events) WHERE rowid = NEW.rowid; END;
-- postgresql only
CREATE SEQUENCE ACD_Events_EventID AS INTEGER OWNED BY ACD_Events.EventID;
-- postgresql only
SELECT setval('ACD_Events_EventID', COALESCE(MAX(EventID), 0) + 1, false) FROM ACD_Events;
-- postgresql only
ALTER TABLE ACD_Events ALTER COLUMN EventID SET DEFAULT nextval('ACD_Events_EventID');
