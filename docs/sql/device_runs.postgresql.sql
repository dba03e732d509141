-- The plant record on PostgreSQL: one row per run of the updater that kept a history line.
-- Made by: Ser_52813_Update --console --plant-record CONNECTION --create-record-table
-- (or by a database administrator from this file). Statements end with ";" at the end of a
-- line; running it again changes nothing.
CREATE TABLE IF NOT EXISTS device_runs (
    run_id          uuid        PRIMARY KEY, -- made at the run's start; a row is stored once
    start_time      timestamptz,             -- the history's "start"
    end_time        timestamptz,             -- "end"
    version         text,                    -- the updater's version
    port            text,
    job             text,                    -- update, backup, restore, compare, read settings
    firmware_write  boolean,                 -- FW
    firmware_read   boolean,                 -- FR
    project_write   boolean,                 -- PW
    project_read    boolean,                 -- PR
    firmware        text,                    -- the firmware image's file name
    firmware_size   bigint,                  -- bytes
    firmware_sha256 char(64),
    project_sha256  char(64),                -- bank.bin's
    protection_word text,                    -- "0x" and 8 hexadecimal digits
    result          text,                    -- OK, failed, stopped
    exit_code       integer,
    reason          text,
    backup_folder   text,
    label           text,                    -- the device's label (serial number)
    blocks_written  integer,                 -- a changed-only run's blocks written
    blocks_already_right integer,            -- and found already right
    station         text,                    -- the computer's name
    operator        text,                    -- the signed-in user
    record_version  integer     NOT NULL     -- the row's format: 1
);
CREATE INDEX IF NOT EXISTS device_runs_label ON device_runs (label, start_time);
