-- Settings and the log of failures that are not shown to the user.
PRAGMA journal_mode = DELETE;

CREATE TABLE SYS_VAR (
  VAR_NAME   TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,
  VAR_VALUE  TEXT,
  REMARK     TEXT,
  IS_VALID   INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE SYS_LOG (
  ID          INTEGER PRIMARY KEY AUTOINCREMENT,
  NAME        TEXT,
  DLL_NAME    TEXT,
  DEBUG_MODE  TEXT,
  CREATE_TIME TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))
);

INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES
  ('WSLoginAddress', '127.0.0.1:8086', NULL, 1),
  ('DownLoadIP', '127.0.0.1:8086', NULL, 1),
  ('DEBUG_MODE', '0', NULL, 1),
  ('LastLoginUser', '', '0', 1),
  ('Amount', '0', NULL, 1),
  ('search', '1', NULL, 1),
  ('marketsend', '1', NULL, 1),
  ('return', '1', NULL, 1);
