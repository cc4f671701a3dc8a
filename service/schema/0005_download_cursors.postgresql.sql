-- Where the last page served of a download ended (see SyncDownload.cpp), kept where every
-- process finds it: the next page may be asked of another one. SQLite's single process keeps
-- them in memory.
CREATE TABLE IF NOT EXISTS SRV_DOWNLOAD_CURSOR (
  CURSOR_KEY TEXT PRIMARY KEY,
  NEXT_PAGE  BIGINT NOT NULL,
  LAST_KEY   TEXT NOT NULL,
  PAGE_START TEXT NOT NULL,
  LEAVE      BIGINT NOT NULL,
  NEWEST     TEXT NOT NULL,
  AT_NEWEST  BIGINT NOT NULL,
  USED_MS    BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS SRV_DOWNLOAD_CURSOR_USED ON SRV_DOWNLOAD_CURSOR (USED_MS);
