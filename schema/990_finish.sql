-- Every reference in the shipped lists points at a row (the program does not switch foreign
-- key enforcement on, so this is checked here, once).
CREATE TEMP TABLE BUILD_CHECK (WHAT TEXT NOT NULL, OK INTEGER NOT NULL CHECK (OK = 1));
INSERT INTO BUILD_CHECK SELECT 'foreign keys', COUNT(*) = 0 FROM pragma_foreign_key_check;
INSERT INTO BUILD_CHECK SELECT 'integrity', integrity_check = 'ok' FROM pragma_integrity_check;

-- Schema version for later migrations of user databases; then compact the file.
PRAGMA user_version = 1;
VACUUM;
