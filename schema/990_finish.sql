-- Schema version for later migrations of user databases; then compact the file.
PRAGMA user_version = 1;
VACUUM;
