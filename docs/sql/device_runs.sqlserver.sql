-- The plant record on Microsoft SQL Server: one row per run of the updater that kept a
-- history line. Made by: Ser_52813_Update --console --plant-record CONNECTION
-- --create-record-table (or by a database administrator from this file). Statements end
-- with ";" at the end of a line; running it again changes nothing.
IF OBJECT_ID(N'device_runs', N'U') IS NULL CREATE TABLE device_runs (
    run_id          uniqueidentifier  PRIMARY KEY,
    start_time      datetimeoffset(0),
    end_time        datetimeoffset(0),
    version         nvarchar(32),
    port            nvarchar(256),
    job             nvarchar(16),
    firmware_write  bit,
    firmware_read   bit,
    project_write   bit,
    project_read    bit,
    firmware        nvarchar(260),
    firmware_size   bigint,
    firmware_sha256 char(64),
    project_sha256  char(64),
    protection_word varchar(10),
    result          nvarchar(16),
    exit_code       int,
    reason          nvarchar(max),
    backup_folder   nvarchar(1024),
    label           nvarchar(400),     -- indexed: at most 400 characters
    blocks_written  int,
    blocks_already_right int,
    station         nvarchar(256),
    operator        nvarchar(256),
    record_version  int               NOT NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'device_runs_label') CREATE INDEX device_runs_label ON device_runs (label, start_time);
