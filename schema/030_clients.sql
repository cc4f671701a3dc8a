-- The user's client book and news: copies of the service's rows plus the journal of local
-- changes (IS_UPLOAD '0', IS_DELETE '-1', temporary "T" keys) that the upload sends.
-- No LAST_UPDATE_TIME has a default: the download asks for rows newer than its maximum.

-- Clients. Clients leave a group through COMPANY_DATA_QUOTE; the row itself is never deleted.
CREATE TABLE COMPANY_DATA (
  HEAD_SEQ_NO          TEXT NOT NULL PRIMARY KEY,
  DATA_SOURCE          TEXT,
  DATA_FROM            TEXT,
  COMPANY_NAME         TEXT,
  EMAIL                TEXT,
  FAX                  TEXT,
  PHONE                TEXT,
  COUNTRY              TEXT,
  STATE                TEXT,
  CITY                 TEXT,
  DISTRICT             TEXT,
  ZIP                  TEXT,
  DEAL_ADDRESS         TEXT,
  REGISTER_ADDRESS     TEXT,
  URL1                 TEXT,
  URL2                 TEXT,
  URL3                 TEXT,
  OWN_INDUSTRY1        TEXT,
  OWN_INDUSTRY2        TEXT,
  OWN_INDUSTRY3        TEXT,
  OWN_INDUSTRY4        TEXT,
  OWN_INDUSTRY5        TEXT,
  OWN_TRADE_TYPE1      TEXT,
  OWN_TRADE_TYPE2      TEXT,
  OWN_TRADE_TYPE3      TEXT,
  OWN_TRADE_TYPE4      TEXT,
  OWN_TRADE_TYPE5      TEXT,
  MEMBER_LEVEL         TEXT,
  MEMBER_MARK          TEXT,
  CAPITAL              TEXT,
  LEGAL_REPRESENTATIVE TEXT,
  FOUND_DATE           TEXT,
  OWN_COMPANY_TYPE     TEXT,
  ENTERPRISE_TYPE      TEXT,
  DEAL_BRAND           TEXT,
  TURNOVER             TEXT,
  TARGET_CUSTOMER      TEXT,
  TARGET_MARKET        TEXT,
  EXPORT_SCALE         TEXT,
  IMPORT_SCALE         TEXT,
  BANK                 TEXT,
  BANK_ACCOUNT         TEXT,
  SUPPORT_OEM          TEXT,
  EMPLOYEES            TEXT,
  BRIEF_NAME           TEXT,
  LICENCE              TEXT,
  LINKMAN              TEXT,
  TITLE                TEXT,
  SEX                  TEXT,
  DEPARTMENT           TEXT,
  PHONE1               TEXT,
  PHONE2               TEXT,
  MOBILE               TEXT,
  EMAIL1               TEXT,
  EMAIL2               TEXT,
  MSN                  TEXT,
  QQ                   TEXT,
  SKYPE                TEXT,
  WANGWANG             TEXT,
  BIRTH                TEXT,
  IS_VALID             TEXT,
  CREATE_TIME          TEXT,
  LAST_UPDATE_TIME     TEXT,
  FROM_URL             TEXT,
  PRIORITY             TEXT,
  ACCOUNT_ID           TEXT,
  INTRO                TEXT,
  DEAL_IN              TEXT,
  IS_UPLOAD            TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  FLD1                 TEXT,
  FLD2                 TEXT,
  FLD3                 TEXT,
  BBIT                 INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0
);
CREATE INDEX IX_COMPANY_DATA_LAST_UPDATE_TIME ON COMPANY_DATA (LAST_UPDATE_TIME);
CREATE INDEX IX_COMPANY_DATA_IS_UPLOAD ON COMPANY_DATA (IS_UPLOAD);
CREATE INDEX IX_COMPANY_DATA_COMPANY_NAME ON COMPANY_DATA (COMPANY_NAME);

-- Contact persons of clients; HEAD_SEQ_NO is the client.
CREATE TABLE LINKMAN_LIST (
  ID               TEXT NOT NULL PRIMARY KEY,
  HEAD_SEQ_NO      TEXT,
  LINKMAN          TEXT,
  TITLE            TEXT,
  PHONE1           TEXT,
  MOBILE           TEXT,
  EMAIL1           TEXT,
  MSN              TEXT,
  QQ               TEXT,
  DATA_SOURCE      TEXT,
  IS_UPLOAD        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  IS_DELETE        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  CREATE_TIME      TEXT,
  LAST_UPDATE_TIME TEXT,
  BBIT             INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0,
  FLD1             TEXT,
  FLD2             TEXT,
  FLD3             TEXT
);
CREATE INDEX IX_LINKMAN_LIST_HEAD_SEQ_NO ON LINKMAN_LIST (HEAD_SEQ_NO);
CREATE INDEX IX_LINKMAN_LIST_LAST_UPDATE_TIME ON LINKMAN_LIST (LAST_UPDATE_TIME);
CREATE INDEX IX_LINKMAN_LIST_IS_UPLOAD ON LINKMAN_LIST (IS_UPLOAD);

-- Groups: TYPE '1' client group, '2' business-opportunity group. New groups are inserted with
-- ID, NAME and TYPE only; the flag defaults make them live and pending upload.
CREATE TABLE CLIENT_BUSINESS_GROUP (
  ID               TEXT NOT NULL PRIMARY KEY,
  NAME             TEXT,
  TYPE             TEXT,
  CREATE_TIME      TEXT,
  REMARK           TEXT,
  IS_UPLOAD        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  IS_DELETE        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  LAST_UPDATE_TIME TEXT,
  BBIT             INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0,
  FLD1             TEXT,
  FLD2             TEXT,
  FLD3             TEXT
);
CREATE INDEX IX_CLIENT_BUSINESS_GROUP_NAME ON CLIENT_BUSINESS_GROUP (NAME);
CREATE INDEX IX_CLIENT_BUSINESS_GROUP_LAST_UPDATE_TIME ON CLIENT_BUSINESS_GROUP (LAST_UPDATE_TIME);

-- Membership of a client (HEAD_SEQ_NO) or an opportunity (LIST_SEQ_NO) in a group.
-- AUTO_ID numbers the rows in insertion order; the client list pages a group by it, so it must be
-- unique and ascending. It is filled by the trigger below, since the key is GROUP_ID + COMPANY_DATA_ID.
CREATE TABLE COMPANY_DATA_QUOTE (
  GROUP_ID         TEXT,
  COMPANY_DATA_ID  TEXT,
  IS_READ          TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  IS_UPLOAD        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  IS_DELETE        TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  CREATE_TIME      TEXT,
  LAST_UPDATE_TIME TEXT,
  BBIT             INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0,
  FLD1             TEXT,
  FLD2             TEXT,
  FLD3             TEXT,
  AUTO_ID          INTEGER,
  PRIMARY KEY (GROUP_ID, COMPANY_DATA_ID)
);
CREATE UNIQUE INDEX IX_COMPANY_DATA_QUOTE_AUTO_ID ON COMPANY_DATA_QUOTE (AUTO_ID);
CREATE INDEX IX_COMPANY_DATA_QUOTE_GROUP_ID_AUTO_ID ON COMPANY_DATA_QUOTE (GROUP_ID, AUTO_ID);
CREATE INDEX IX_COMPANY_DATA_QUOTE_COMPANY_DATA_ID ON COMPANY_DATA_QUOTE (COMPANY_DATA_ID);
CREATE INDEX IX_COMPANY_DATA_QUOTE_LAST_UPDATE_TIME ON COMPANY_DATA_QUOTE (LAST_UPDATE_TIME);

-- One above the largest number in use: ascending in insertion order, never shared.
CREATE TRIGGER TR_COMPANY_DATA_QUOTE_AUTO_ID AFTER INSERT ON COMPANY_DATA_QUOTE
WHEN NEW.AUTO_ID IS NULL
BEGIN
  UPDATE COMPANY_DATA_QUOTE
     SET AUTO_ID = (SELECT IFNULL(MAX(AUTO_ID), 0) + 1 FROM COMPANY_DATA_QUOTE)
   WHERE rowid = NEW.rowid;
END;

-- Announcements of the service. SEQ_NO is a number held as text; the download stores '>' in ID
-- as the bullet of the home page's list.
CREATE TABLE NEWS (
  SEQ_NO           TEXT NOT NULL PRIMARY KEY,
  ID               TEXT,
  SUBJECT          TEXT,
  CONTENT          TEXT,
  LAST_UPDATE_TIME TEXT
);
CREATE INDEX IX_NEWS_LAST_UPDATE_TIME ON NEWS (LAST_UPDATE_TIME);
