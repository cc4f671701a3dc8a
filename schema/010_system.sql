-- Settings and the log of failures that are not shown to the user. Every user database starts
-- as a copy of this file, so the rows below are also each user's starting settings.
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

-- Addresses default to the reference service's own listening address. REMARK of LastLoginUser
-- is the upload lock: '0' idle, '1' an upload runs, '2' the running upload is asked to stop.
-- search, marketsend and return: '1' shows the module's guide page when it opens.
INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES
  ('WSLoginAddress', '127.0.0.1:8086', NULL, 1),
  ('DownLoadIP', '127.0.0.1:8086', NULL, 1),
  ('DEBUG_MODE', '0', NULL, 1),
  ('LastLoginUser', '', '0', 1),
  ('Amount', '0', NULL, 1),
  ('search', '1', NULL, 1),
  ('marketsend', '1', NULL, 1),
  ('return', '1', NULL, 1),
  -- Sites opened in the browser: user guide and fees, business-opportunity publishing, shop
  -- feedback, and the product pages linked from the home page.
  ('HelpSite', 'http://127.0.0.1:8086', NULL, 1),
  ('PublishSite', 'http://127.0.0.1:8086', NULL, 1),
  ('ShopFeedbackAddress', 'http://127.0.0.1:8086', NULL, 1),
  ('ProductSite', 'http://127.0.0.1:8086', NULL, 1),
  -- Customer-service chat links of the home page (comma-separated account numbers; none by
  -- default, so the chat pictures stay hidden).
  ('ChatSite', 'http://127.0.0.1:8086', NULL, 1),
  ('ChatAccounts', '', NULL, 1),
  -- Publisher key of signed updates (Base64); empty: publisher.pub beside the program.
  ('UpdatePublicKey', '', NULL, 1);
