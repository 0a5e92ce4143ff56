-- The local account store's tables, in the SQL common to SQLite and PostgreSQL.

-- The account domain: its one row (ID 1) holds the domain SID drawn when the store was
-- made and the next RID to hand out, which only ever grows so that no RID comes twice.
CREATE TABLE ABK_Domain (
    ID INTEGER NOT NULL PRIMARY KEY,
    DomainSid VARCHAR(200) NOT NULL,
    NextRid BIGINT NOT NULL
);

-- Users (Kind 1), groups (2) and the built-in aliases (4). NameKey is the name folded to
-- upper case, so that names are unique without regard to case across users and groups.
-- PasswordHash is a yescrypt hash or NULL; nothing else about a password is kept.
CREATE TABLE ABK_Accounts (
    Sid VARCHAR(200) NOT NULL PRIMARY KEY,
    Rid BIGINT NOT NULL,
    Kind INTEGER NOT NULL,
    Name VARCHAR(256) NOT NULL,
    NameKey VARCHAR(1024) NOT NULL UNIQUE,
    FullName TEXT NOT NULL,
    Description TEXT NOT NULL,
    Flags INTEGER NOT NULL,
    PasswordHash TEXT
);

-- Group members by SID: accounts of the store, Unix accounts and directory accounts alike.
-- Position keeps the order in which members were added.
CREATE TABLE ABK_Members (
    GroupSid VARCHAR(200) NOT NULL,
    MemberSid VARCHAR(200) NOT NULL,
    Position BIGINT NOT NULL,
    PRIMARY KEY (GroupSid, MemberSid)
);
CREATE INDEX ABK_Members_Member ON ABK_Members (MemberSid);
