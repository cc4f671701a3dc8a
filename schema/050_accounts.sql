-- Account records of the last date-range query; emptied before each query.

-- Charges. EXPEND_TYPE '0' SMS, '1' fax, '2' mail, '3' annual fee; COUNT_1 holds the service's COUNT.
CREATE TABLE EXPEND_RECORD (
  ID               TEXT NOT NULL PRIMARY KEY,
  CREATE_TIME      TEXT,
  EXPEND_TYPE      TEXT,
  EXPEND_DETAIL    TEXT,
  OUT_TRADE_NO     TEXT,
  PRICE            REAL,
  COUNT_1          INTEGER,
  AMOUNT           REAL,
  LAST_UPDATE_TIME TEXT
);
CREATE INDEX IX_EXPEND_RECORD_CREATE_TIME ON EXPEND_RECORD (CREATE_TIME);

-- Payments into the account. RECHARGE_MODE '0' Alipay, '1' YeePay, '2' bank transfer, '3' cash.
CREATE TABLE RECHARGE_RECORD (
  ID               TEXT NOT NULL PRIMARY KEY,
  CREATE_TIME      TEXT,
  RECHARGE_MODE    TEXT,
  OUT_TRADE_NO     TEXT,
  AMOUNT           REAL,
  BALANCE          REAL,
  LAST_UPDATE_TIME TEXT
);
CREATE INDEX IX_RECHARGE_RECORD_CREATE_TIME ON RECHARGE_RECORD (CREATE_TIME);
