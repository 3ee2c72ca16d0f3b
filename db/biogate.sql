-- SQLite schema of the fingerprint system's tables that the attendance station reads
-- and writes (a database of its own). Date-times as text "yyyy-MM-dd hh:mm:ss".

-- Persons of the fingerprint system.
CREATE TABLE User_Table (
    UserID   INTEGER PRIMARY KEY,
    UserName TEXT,
    IDNum    TEXT
);
CREATE INDEX IX_User_Table_IDNum ON User_Table (IDNum);

-- Gate passage records; KaoQinFlag 0 = not yet taken by the station, 1 = taken.
CREATE TABLE GateRecord_Table (
    id         INTEGER PRIMARY KEY,
    UserID     INTEGER,
    intime     DATETIME,
    KaoQinFlag INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_GateRecord_Table_Flag_Time ON GateRecord_Table (KaoQinFlag, intime);

-- intime in canonical form, whatever accepted form was written.
CREATE TRIGGER TR_GateRecord_Table_canon_ins AFTER INSERT ON GateRecord_Table
BEGIN
    UPDATE GateRecord_Table SET
        intime = CASE WHEN typeof(intime) = 'text' THEN coalesce(datetime(intime), intime) ELSE intime END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_GateRecord_Table_canon_upd AFTER UPDATE OF intime ON GateRecord_Table
BEGIN
    UPDATE GateRecord_Table SET
        intime = CASE WHEN typeof(intime) = 'text' THEN coalesce(datetime(intime), intime) ELSE intime END
    WHERE rowid = NEW.rowid;
END;
