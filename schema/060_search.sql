-- Search conditions and the companies and opportunities the service found for them.

-- One row per submitted condition; SEARCH_TYPE '1' company, '2' business opportunity.
-- A stored condition is matched with *_EMPTY = '0' for unticked boxes and IS NULL for the other
-- fields, so the boxes default to '0' and the text fields have no default. A non-smart condition
-- (IS_SMART_SEARCH '0') without results is deleted after the search.
CREATE TABLE SEARCH_CONDITION (
  ID              TEXT NOT NULL PRIMARY KEY,
  SEARCH_TYPE     TEXT,
  SEARCH_TIME     TEXT,
  IS_SMART_SEARCH TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  SEARCH_CYCLE    TEXT,
  TO_GROUP_ID     TEXT,
  PHONE_EMPTY     TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  MOBILE_EMPTY    TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  FAX_EMPTY       TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  ADDRESS_EMPTY   TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  EMAIL_EMPTY     TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  COMPANY_NAME    TEXT,
  DEAL_BRAND      TEXT,
  OWN_INDUSTRY1   TEXT,
  OWN_TRADE_TYPE1 TEXT,
  STATE           TEXT,
  CITY            TEXT,
  DISTRICT        TEXT,
  KEYWORDS        TEXT,
  DIRECTION       TEXT,
  SEND_MAIL_ID    TEXT,
  SEND_MSG_ID     TEXT,
  SEND_FAX_ID     TEXT
);
CREATE INDEX IX_SEARCH_CONDITION_SEARCH_TYPE_SEARCH_TIME ON SEARCH_CONDITION (SEARCH_TYPE, SEARCH_TIME);

-- Found companies, one row per condition and company. ID grows with insertion order and pages
-- the results of a condition.
CREATE TABLE SEARCH_COMPANY_DATA (
  ID                   INTEGER PRIMARY KEY AUTOINCREMENT,
  SEARCH_CONDITION_ID  TEXT,
  HEAD_SEQ_NO          TEXT,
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
  BBIT                 INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0,
  IS_READ              TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0'
);
CREATE INDEX IX_SEARCH_COMPANY_DATA_SEARCH_CONDITION_ID ON SEARCH_COMPANY_DATA (SEARCH_CONDITION_ID);
CREATE INDEX IX_SEARCH_COMPANY_DATA_HEAD_SEQ_NO ON SEARCH_COMPANY_DATA (HEAD_SEQ_NO);
CREATE INDEX IX_SEARCH_COMPANY_DATA_IS_READ ON SEARCH_COMPANY_DATA (IS_READ);

-- Contacts of found companies.
CREATE TABLE SEARCH_LINKMAN_LIST (
  ID          INTEGER PRIMARY KEY AUTOINCREMENT,
  HEAD_SEQ_NO TEXT,
  LINKMAN     TEXT,
  TITLE       TEXT,
  PHONE1      TEXT,
  MOBILE      TEXT,
  EMAIL1      TEXT,
  MSN         TEXT,
  QQ          TEXT
);
CREATE INDEX IX_SEARCH_LINKMAN_LIST_HEAD_SEQ_NO ON SEARCH_LINKMAN_LIST (HEAD_SEQ_NO);

-- Found business opportunities, one row per LIST_SEQ_NO over all conditions; they reach a
-- condition through HEAD_SEQ_NO and the company rows (VIEW_BUSINESS_SEARCH). IS_READ is local.
CREATE TABLE SEARCH_OPPORTUNITY_DATA (
  LIST_SEQ_NO          TEXT NOT NULL PRIMARY KEY,
  HEAD_SEQ_NO          TEXT,
  DIRECTION            TEXT,
  INFORMATION_TYPE     TEXT,
  KEYWORDS             TEXT,
  TOPIC                TEXT,
  OWN_PRODUCT_CATEGORY TEXT,
  RELEASE_DATE         TEXT,
  THRU_DATE            TEXT,
  BRAND                TEXT,
  MODEL                TEXT,
  IMAGE1_PATH          TEXT,
  IMAGE2_PATH          TEXT,
  IMAGE3_PATH          TEXT,
  IMAGE4_PATH          TEXT,
  IMAGE5_PATH          TEXT,
  IS_VALID             TEXT,
  CREATE_TIME          TEXT,
  IS_UPLOAD            TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0',
  LAST_UPDATE_TIME     TEXT,
  FROM_URL             TEXT,
  PRIORITY             TEXT,
  INTRO                TEXT,
  BBIT                 INTEGER NOT NULL ON CONFLICT REPLACE DEFAULT 0,
  FLD1                 TEXT,
  FLD2                 TEXT,
  FLD3                 TEXT,
  IS_READ              TEXT NOT NULL ON CONFLICT REPLACE DEFAULT '0'
);
CREATE INDEX IX_SEARCH_OPPORTUNITY_DATA_HEAD_SEQ_NO ON SEARCH_OPPORTUNITY_DATA (HEAD_SEQ_NO);
