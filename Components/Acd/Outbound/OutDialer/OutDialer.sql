-- The outbound module's tables in the distributor database: the catalogue of do-not-call
-- lists. Each list keeps its numbers in a table of its own, DNC_List_ followed by the
-- list's 32 hexadecimal digits, made when the list is added.
CREATE TABLE DNC_Lists (
    DisplayName TEXT,
    ListID VARCHAR(38) NOT NULL,
    CONSTRAINT pk_dnc_lists PRIMARY KEY (ListID)
);
