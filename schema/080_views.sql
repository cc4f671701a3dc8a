-- Stored queries. Views the grids edit carry INSTEAD OF triggers that write the edit to the
-- table the column comes from.

-- One row per live membership of a client in a group, with every client column. Appending a
-- row inserts the client only: the caller adds the membership itself.
CREATE VIEW VIEW_CLIENT_GROUP AS
SELECT c.HEAD_SEQ_NO,
       c.DATA_SOURCE,
       c.DATA_FROM,
       c.COMPANY_NAME,
       c.EMAIL,
       c.FAX,
       c.PHONE,
       c.COUNTRY,
       c.STATE,
       c.CITY,
       c.DISTRICT,
       c.ZIP,
       c.DEAL_ADDRESS,
       c.REGISTER_ADDRESS,
       c.URL1,
       c.URL2,
       c.URL3,
       c.OWN_INDUSTRY1,
       c.OWN_INDUSTRY2,
       c.OWN_INDUSTRY3,
       c.OWN_INDUSTRY4,
       c.OWN_INDUSTRY5,
       c.OWN_TRADE_TYPE1,
       c.OWN_TRADE_TYPE2,
       c.OWN_TRADE_TYPE3,
       c.OWN_TRADE_TYPE4,
       c.OWN_TRADE_TYPE5,
       c.MEMBER_LEVEL,
       c.MEMBER_MARK,
       c.CAPITAL,
       c.LEGAL_REPRESENTATIVE,
       c.FOUND_DATE,
       c.OWN_COMPANY_TYPE,
       c.ENTERPRISE_TYPE,
       c.DEAL_BRAND,
       c.TURNOVER,
       c.TARGET_CUSTOMER,
       c.TARGET_MARKET,
       c.EXPORT_SCALE,
       c.IMPORT_SCALE,
       c.BANK,
       c.BANK_ACCOUNT,
       c.SUPPORT_OEM,
       c.EMPLOYEES,
       c.BRIEF_NAME,
       c.LICENCE,
       c.LINKMAN,
       c.TITLE,
       c.SEX,
       c.DEPARTMENT,
       c.PHONE1,
       c.PHONE2,
       c.MOBILE,
       c.EMAIL1,
       c.EMAIL2,
       c.MSN,
       c.QQ,
       c.SKYPE,
       c.WANGWANG,
       c.BIRTH,
       c.IS_VALID,
       c.CREATE_TIME,
       c.LAST_UPDATE_TIME,
       c.FROM_URL,
       c.PRIORITY,
       c.ACCOUNT_ID,
       c.INTRO,
       c.DEAL_IN,
       c.IS_UPLOAD,
       c.FLD1,
       c.FLD2,
       c.FLD3,
       c.BBIT,
       q.GROUP_ID,
       q.AUTO_ID
  FROM COMPANY_DATA_QUOTE q
  JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = q.COMPANY_DATA_ID
 WHERE IFNULL(q.IS_DELETE, '0') = '0';

CREATE TRIGGER TR_VIEW_CLIENT_GROUP_INSERT INSTEAD OF INSERT ON VIEW_CLIENT_GROUP
BEGIN
  INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, DATA_SOURCE, DATA_FROM, COMPANY_NAME, EMAIL, FAX, PHONE, COUNTRY, STATE, CITY, DISTRICT, ZIP, DEAL_ADDRESS, REGISTER_ADDRESS, URL1, URL2, URL3, OWN_INDUSTRY1, OWN_INDUSTRY2, OWN_INDUSTRY3, OWN_INDUSTRY4, OWN_INDUSTRY5, OWN_TRADE_TYPE1, OWN_TRADE_TYPE2, OWN_TRADE_TYPE3, OWN_TRADE_TYPE4, OWN_TRADE_TYPE5, MEMBER_LEVEL, MEMBER_MARK, CAPITAL, LEGAL_REPRESENTATIVE, FOUND_DATE, OWN_COMPANY_TYPE, ENTERPRISE_TYPE, DEAL_BRAND, TURNOVER, TARGET_CUSTOMER, TARGET_MARKET, EXPORT_SCALE, IMPORT_SCALE, BANK, BANK_ACCOUNT, SUPPORT_OEM, EMPLOYEES, BRIEF_NAME, LICENCE, LINKMAN, TITLE, SEX, DEPARTMENT, PHONE1, PHONE2, MOBILE, EMAIL1, EMAIL2, MSN, QQ, SKYPE, WANGWANG, BIRTH, IS_VALID, CREATE_TIME, LAST_UPDATE_TIME, FROM_URL, PRIORITY, ACCOUNT_ID, INTRO, DEAL_IN, IS_UPLOAD, FLD1, FLD2, FLD3, BBIT)
  VALUES (NEW.HEAD_SEQ_NO, NEW.DATA_SOURCE, NEW.DATA_FROM, NEW.COMPANY_NAME, NEW.EMAIL, NEW.FAX, NEW.PHONE, NEW.COUNTRY, NEW.STATE, NEW.CITY, NEW.DISTRICT, NEW.ZIP, NEW.DEAL_ADDRESS, NEW.REGISTER_ADDRESS, NEW.URL1, NEW.URL2, NEW.URL3, NEW.OWN_INDUSTRY1, NEW.OWN_INDUSTRY2, NEW.OWN_INDUSTRY3, NEW.OWN_INDUSTRY4, NEW.OWN_INDUSTRY5, NEW.OWN_TRADE_TYPE1, NEW.OWN_TRADE_TYPE2, NEW.OWN_TRADE_TYPE3, NEW.OWN_TRADE_TYPE4, NEW.OWN_TRADE_TYPE5, NEW.MEMBER_LEVEL, NEW.MEMBER_MARK, NEW.CAPITAL, NEW.LEGAL_REPRESENTATIVE, NEW.FOUND_DATE, NEW.OWN_COMPANY_TYPE, NEW.ENTERPRISE_TYPE, NEW.DEAL_BRAND, NEW.TURNOVER, NEW.TARGET_CUSTOMER, NEW.TARGET_MARKET, NEW.EXPORT_SCALE, NEW.IMPORT_SCALE, NEW.BANK, NEW.BANK_ACCOUNT, NEW.SUPPORT_OEM, NEW.EMPLOYEES, NEW.BRIEF_NAME, NEW.LICENCE, NEW.LINKMAN, NEW.TITLE, NEW.SEX, NEW.DEPARTMENT, NEW.PHONE1, NEW.PHONE2, NEW.MOBILE, NEW.EMAIL1, NEW.EMAIL2, NEW.MSN, NEW.QQ, NEW.SKYPE, NEW.WANGWANG, NEW.BIRTH, NEW.IS_VALID, NEW.CREATE_TIME, NEW.LAST_UPDATE_TIME, NEW.FROM_URL, NEW.PRIORITY, NEW.ACCOUNT_ID, NEW.INTRO, NEW.DEAL_IN, NEW.IS_UPLOAD, NEW.FLD1, NEW.FLD2, NEW.FLD3, NEW.BBIT);
END;

CREATE TRIGGER TR_VIEW_CLIENT_GROUP_UPDATE INSTEAD OF UPDATE ON VIEW_CLIENT_GROUP
BEGIN
  UPDATE COMPANY_DATA
     SET DATA_SOURCE = NEW.DATA_SOURCE,
         DATA_FROM = NEW.DATA_FROM,
         COMPANY_NAME = NEW.COMPANY_NAME,
         EMAIL = NEW.EMAIL,
         FAX = NEW.FAX,
         PHONE = NEW.PHONE,
         COUNTRY = NEW.COUNTRY,
         STATE = NEW.STATE,
         CITY = NEW.CITY,
         DISTRICT = NEW.DISTRICT,
         ZIP = NEW.ZIP,
         DEAL_ADDRESS = NEW.DEAL_ADDRESS,
         REGISTER_ADDRESS = NEW.REGISTER_ADDRESS,
         URL1 = NEW.URL1,
         URL2 = NEW.URL2,
         URL3 = NEW.URL3,
         OWN_INDUSTRY1 = NEW.OWN_INDUSTRY1,
         OWN_INDUSTRY2 = NEW.OWN_INDUSTRY2,
         OWN_INDUSTRY3 = NEW.OWN_INDUSTRY3,
         OWN_INDUSTRY4 = NEW.OWN_INDUSTRY4,
         OWN_INDUSTRY5 = NEW.OWN_INDUSTRY5,
         OWN_TRADE_TYPE1 = NEW.OWN_TRADE_TYPE1,
         OWN_TRADE_TYPE2 = NEW.OWN_TRADE_TYPE2,
         OWN_TRADE_TYPE3 = NEW.OWN_TRADE_TYPE3,
         OWN_TRADE_TYPE4 = NEW.OWN_TRADE_TYPE4,
         OWN_TRADE_TYPE5 = NEW.OWN_TRADE_TYPE5,
         MEMBER_LEVEL = NEW.MEMBER_LEVEL,
         MEMBER_MARK = NEW.MEMBER_MARK,
         CAPITAL = NEW.CAPITAL,
         LEGAL_REPRESENTATIVE = NEW.LEGAL_REPRESENTATIVE,
         FOUND_DATE = NEW.FOUND_DATE,
         OWN_COMPANY_TYPE = NEW.OWN_COMPANY_TYPE,
         ENTERPRISE_TYPE = NEW.ENTERPRISE_TYPE,
         DEAL_BRAND = NEW.DEAL_BRAND,
         TURNOVER = NEW.TURNOVER,
         TARGET_CUSTOMER = NEW.TARGET_CUSTOMER,
         TARGET_MARKET = NEW.TARGET_MARKET,
         EXPORT_SCALE = NEW.EXPORT_SCALE,
         IMPORT_SCALE = NEW.IMPORT_SCALE,
         BANK = NEW.BANK,
         BANK_ACCOUNT = NEW.BANK_ACCOUNT,
         SUPPORT_OEM = NEW.SUPPORT_OEM,
         EMPLOYEES = NEW.EMPLOYEES,
         BRIEF_NAME = NEW.BRIEF_NAME,
         LICENCE = NEW.LICENCE,
         LINKMAN = NEW.LINKMAN,
         TITLE = NEW.TITLE,
         SEX = NEW.SEX,
         DEPARTMENT = NEW.DEPARTMENT,
         PHONE1 = NEW.PHONE1,
         PHONE2 = NEW.PHONE2,
         MOBILE = NEW.MOBILE,
         EMAIL1 = NEW.EMAIL1,
         EMAIL2 = NEW.EMAIL2,
         MSN = NEW.MSN,
         QQ = NEW.QQ,
         SKYPE = NEW.SKYPE,
         WANGWANG = NEW.WANGWANG,
         BIRTH = NEW.BIRTH,
         IS_VALID = NEW.IS_VALID,
         CREATE_TIME = NEW.CREATE_TIME,
         LAST_UPDATE_TIME = NEW.LAST_UPDATE_TIME,
         FROM_URL = NEW.FROM_URL,
         PRIORITY = NEW.PRIORITY,
         ACCOUNT_ID = NEW.ACCOUNT_ID,
         INTRO = NEW.INTRO,
         DEAL_IN = NEW.DEAL_IN,
         IS_UPLOAD = NEW.IS_UPLOAD,
         FLD1 = NEW.FLD1,
         FLD2 = NEW.FLD2,
         FLD3 = NEW.FLD3,
         BBIT = NEW.BBIT
   WHERE HEAD_SEQ_NO = OLD.HEAD_SEQ_NO;
END;

-- Recipients of a mail who answered receipt option 1: the client's data, or only the address for
-- a recipient the client book does not hold (typed by hand), so that the list agrees with the count.
CREATE VIEW VIEW_RETURN1_RESULT AS
SELECT c.HEAD_SEQ_NO,
       c.DATA_SOURCE,
       c.DATA_FROM,
       IFNULL(c.COMPANY_NAME, l.EMAIL) AS COMPANY_NAME,
       IFNULL(c.EMAIL, l.EMAIL) AS EMAIL,
       c.FAX,
       c.PHONE,
       c.COUNTRY,
       c.STATE,
       c.CITY,
       c.DISTRICT,
       c.ZIP,
       c.DEAL_ADDRESS,
       c.REGISTER_ADDRESS,
       c.URL1,
       c.URL2,
       c.URL3,
       c.OWN_INDUSTRY1,
       c.OWN_INDUSTRY2,
       c.OWN_INDUSTRY3,
       c.OWN_INDUSTRY4,
       c.OWN_INDUSTRY5,
       c.OWN_TRADE_TYPE1,
       c.OWN_TRADE_TYPE2,
       c.OWN_TRADE_TYPE3,
       c.OWN_TRADE_TYPE4,
       c.OWN_TRADE_TYPE5,
       c.MEMBER_LEVEL,
       c.MEMBER_MARK,
       c.CAPITAL,
       c.LEGAL_REPRESENTATIVE,
       c.FOUND_DATE,
       c.OWN_COMPANY_TYPE,
       c.ENTERPRISE_TYPE,
       c.DEAL_BRAND,
       c.TURNOVER,
       c.TARGET_CUSTOMER,
       c.TARGET_MARKET,
       c.EXPORT_SCALE,
       c.IMPORT_SCALE,
       c.BANK,
       c.BANK_ACCOUNT,
       c.SUPPORT_OEM,
       c.EMPLOYEES,
       c.BRIEF_NAME,
       c.LICENCE,
       c.LINKMAN,
       c.TITLE,
       c.SEX,
       c.DEPARTMENT,
       c.PHONE1,
       c.PHONE2,
       c.MOBILE,
       c.EMAIL1,
       c.EMAIL2,
       c.MSN,
       c.QQ,
       c.SKYPE,
       c.WANGWANG,
       c.BIRTH,
       c.IS_VALID,
       c.CREATE_TIME,
       c.LAST_UPDATE_TIME,
       c.FROM_URL,
       c.PRIORITY,
       c.ACCOUNT_ID,
       c.INTRO,
       c.DEAL_IN,
       c.IS_UPLOAD,
       c.FLD1,
       c.FLD2,
       c.FLD3,
       l.BBIT,
       l.IS_READ,
       l.SEND_MAIL_ID,
       l.AUTO_ID
  FROM SEND_MAIL_LIST l
  LEFT JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.COMPANY_DATA_ID
 WHERE l.RETURN1_RESULT = 1;

-- Only the read and selection marks are kept locally; the client columns are read-only here.
CREATE TRIGGER TR_VIEW_RETURN1_RESULT_UPDATE INSTEAD OF UPDATE ON VIEW_RETURN1_RESULT
BEGIN
  UPDATE SEND_MAIL_LIST SET BBIT = NEW.BBIT, IS_READ = NEW.IS_READ
   WHERE SEND_MAIL_ID = OLD.SEND_MAIL_ID AND AUTO_ID = OLD.AUTO_ID;
END;

-- Clients whose recipient row of a mail answered receipt option 2.
CREATE VIEW VIEW_RETURN2_RESULT AS
SELECT c.HEAD_SEQ_NO,
       c.DATA_SOURCE,
       c.DATA_FROM,
       IFNULL(c.COMPANY_NAME, l.EMAIL) AS COMPANY_NAME,
       IFNULL(c.EMAIL, l.EMAIL) AS EMAIL,
       c.FAX,
       c.PHONE,
       c.COUNTRY,
       c.STATE,
       c.CITY,
       c.DISTRICT,
       c.ZIP,
       c.DEAL_ADDRESS,
       c.REGISTER_ADDRESS,
       c.URL1,
       c.URL2,
       c.URL3,
       c.OWN_INDUSTRY1,
       c.OWN_INDUSTRY2,
       c.OWN_INDUSTRY3,
       c.OWN_INDUSTRY4,
       c.OWN_INDUSTRY5,
       c.OWN_TRADE_TYPE1,
       c.OWN_TRADE_TYPE2,
       c.OWN_TRADE_TYPE3,
       c.OWN_TRADE_TYPE4,
       c.OWN_TRADE_TYPE5,
       c.MEMBER_LEVEL,
       c.MEMBER_MARK,
       c.CAPITAL,
       c.LEGAL_REPRESENTATIVE,
       c.FOUND_DATE,
       c.OWN_COMPANY_TYPE,
       c.ENTERPRISE_TYPE,
       c.DEAL_BRAND,
       c.TURNOVER,
       c.TARGET_CUSTOMER,
       c.TARGET_MARKET,
       c.EXPORT_SCALE,
       c.IMPORT_SCALE,
       c.BANK,
       c.BANK_ACCOUNT,
       c.SUPPORT_OEM,
       c.EMPLOYEES,
       c.BRIEF_NAME,
       c.LICENCE,
       c.LINKMAN,
       c.TITLE,
       c.SEX,
       c.DEPARTMENT,
       c.PHONE1,
       c.PHONE2,
       c.MOBILE,
       c.EMAIL1,
       c.EMAIL2,
       c.MSN,
       c.QQ,
       c.SKYPE,
       c.WANGWANG,
       c.BIRTH,
       c.IS_VALID,
       c.CREATE_TIME,
       c.LAST_UPDATE_TIME,
       c.FROM_URL,
       c.PRIORITY,
       c.ACCOUNT_ID,
       c.INTRO,
       c.DEAL_IN,
       c.IS_UPLOAD,
       c.FLD1,
       c.FLD2,
       c.FLD3,
       l.BBIT,
       l.IS_READ,
       l.SEND_MAIL_ID,
       l.AUTO_ID
  FROM SEND_MAIL_LIST l
  LEFT JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.COMPANY_DATA_ID
 WHERE l.RETURN2_RESULT = 1;

-- Only the read and selection marks are kept locally; the client columns are read-only here.
CREATE TRIGGER TR_VIEW_RETURN2_RESULT_UPDATE INSTEAD OF UPDATE ON VIEW_RETURN2_RESULT
BEGIN
  UPDATE SEND_MAIL_LIST SET BBIT = NEW.BBIT, IS_READ = NEW.IS_READ
   WHERE SEND_MAIL_ID = OLD.SEND_MAIL_ID AND AUTO_ID = OLD.AUTO_ID;
END;

-- Clients whose recipient row of a mail answered receipt option 3.
CREATE VIEW VIEW_RETURN3_RESULT AS
SELECT c.HEAD_SEQ_NO,
       c.DATA_SOURCE,
       c.DATA_FROM,
       IFNULL(c.COMPANY_NAME, l.EMAIL) AS COMPANY_NAME,
       IFNULL(c.EMAIL, l.EMAIL) AS EMAIL,
       c.FAX,
       c.PHONE,
       c.COUNTRY,
       c.STATE,
       c.CITY,
       c.DISTRICT,
       c.ZIP,
       c.DEAL_ADDRESS,
       c.REGISTER_ADDRESS,
       c.URL1,
       c.URL2,
       c.URL3,
       c.OWN_INDUSTRY1,
       c.OWN_INDUSTRY2,
       c.OWN_INDUSTRY3,
       c.OWN_INDUSTRY4,
       c.OWN_INDUSTRY5,
       c.OWN_TRADE_TYPE1,
       c.OWN_TRADE_TYPE2,
       c.OWN_TRADE_TYPE3,
       c.OWN_TRADE_TYPE4,
       c.OWN_TRADE_TYPE5,
       c.MEMBER_LEVEL,
       c.MEMBER_MARK,
       c.CAPITAL,
       c.LEGAL_REPRESENTATIVE,
       c.FOUND_DATE,
       c.OWN_COMPANY_TYPE,
       c.ENTERPRISE_TYPE,
       c.DEAL_BRAND,
       c.TURNOVER,
       c.TARGET_CUSTOMER,
       c.TARGET_MARKET,
       c.EXPORT_SCALE,
       c.IMPORT_SCALE,
       c.BANK,
       c.BANK_ACCOUNT,
       c.SUPPORT_OEM,
       c.EMPLOYEES,
       c.BRIEF_NAME,
       c.LICENCE,
       c.LINKMAN,
       c.TITLE,
       c.SEX,
       c.DEPARTMENT,
       c.PHONE1,
       c.PHONE2,
       c.MOBILE,
       c.EMAIL1,
       c.EMAIL2,
       c.MSN,
       c.QQ,
       c.SKYPE,
       c.WANGWANG,
       c.BIRTH,
       c.IS_VALID,
       c.CREATE_TIME,
       c.LAST_UPDATE_TIME,
       c.FROM_URL,
       c.PRIORITY,
       c.ACCOUNT_ID,
       c.INTRO,
       c.DEAL_IN,
       c.IS_UPLOAD,
       c.FLD1,
       c.FLD2,
       c.FLD3,
       l.BBIT,
       l.IS_READ,
       l.SEND_MAIL_ID,
       l.AUTO_ID
  FROM SEND_MAIL_LIST l
  LEFT JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.COMPANY_DATA_ID
 WHERE l.RETURN3_RESULT = 1;

-- Only the read and selection marks are kept locally; the client columns are read-only here.
CREATE TRIGGER TR_VIEW_RETURN3_RESULT_UPDATE INSTEAD OF UPDATE ON VIEW_RETURN3_RESULT
BEGIN
  UPDATE SEND_MAIL_LIST SET BBIT = NEW.BBIT, IS_READ = NEW.IS_READ
   WHERE SEND_MAIL_ID = OLD.SEND_MAIL_ID AND AUTO_ID = OLD.AUTO_ID;
END;

-- Found opportunities with their company, per SEARCH_CONDITION_ID of the company rows. The
-- result pages are cut without an order of their own, so the view fixes one: companies in the
-- order they were found, each with its opportunities together.
CREATE VIEW VIEW_BUSINESS_SEARCH AS
SELECT o.LIST_SEQ_NO,
       o.HEAD_SEQ_NO,
       o.DIRECTION,
       o.INFORMATION_TYPE,
       o.KEYWORDS,
       o.TOPIC,
       o.OWN_PRODUCT_CATEGORY,
       o.RELEASE_DATE,
       o.THRU_DATE,
       o.BRAND,
       o.MODEL,
       o.IMAGE1_PATH,
       o.IMAGE2_PATH,
       o.IMAGE3_PATH,
       o.IMAGE4_PATH,
       o.IMAGE5_PATH,
       o.IS_VALID,
       o.CREATE_TIME,
       o.IS_UPLOAD,
       o.LAST_UPDATE_TIME,
       o.FROM_URL,
       o.PRIORITY,
       o.INTRO,
       o.BBIT,
       o.FLD1,
       o.FLD2,
       o.FLD3,
       o.IS_READ,
       c.SEARCH_CONDITION_ID,
       c.DATA_FROM,
       c.COMPANY_NAME,
       c.EMAIL,
       c.FAX,
       c.PHONE,
       c.COUNTRY,
       c.STATE,
       c.CITY,
       c.DISTRICT,
       c.ZIP,
       c.DEAL_ADDRESS,
       c.REGISTER_ADDRESS,
       c.URL1,
       c.URL2,
       c.URL3,
       c.OWN_INDUSTRY1,
       c.OWN_INDUSTRY2,
       c.OWN_INDUSTRY3,
       c.OWN_INDUSTRY4,
       c.OWN_INDUSTRY5,
       c.OWN_TRADE_TYPE1,
       c.OWN_TRADE_TYPE2,
       c.OWN_TRADE_TYPE3,
       c.OWN_TRADE_TYPE4,
       c.OWN_TRADE_TYPE5,
       c.MEMBER_LEVEL,
       c.MEMBER_MARK,
       c.CAPITAL,
       c.LEGAL_REPRESENTATIVE,
       c.FOUND_DATE,
       c.OWN_COMPANY_TYPE,
       c.ENTERPRISE_TYPE,
       c.DEAL_BRAND,
       c.TURNOVER,
       c.TARGET_CUSTOMER,
       c.TARGET_MARKET,
       c.EXPORT_SCALE,
       c.IMPORT_SCALE,
       c.BANK,
       c.BANK_ACCOUNT,
       c.SUPPORT_OEM,
       c.EMPLOYEES,
       c.BRIEF_NAME,
       c.LICENCE,
       c.LINKMAN,
       c.TITLE,
       c.SEX,
       c.DEPARTMENT,
       c.PHONE1,
       c.PHONE2,
       c.MOBILE,
       c.EMAIL1,
       c.EMAIL2,
       c.MSN,
       c.QQ,
       c.SKYPE,
       c.WANGWANG,
       c.BIRTH,
       c.ACCOUNT_ID,
       c.DEAL_IN
  FROM SEARCH_COMPANY_DATA c
  JOIN SEARCH_OPPORTUNITY_DATA o ON o.HEAD_SEQ_NO = c.HEAD_SEQ_NO
 ORDER BY c.ID, o.LIST_SEQ_NO;

-- Read and selection marks belong to the opportunity; the other columns are read-only here.
CREATE TRIGGER TR_VIEW_BUSINESS_SEARCH_UPDATE INSTEAD OF UPDATE ON VIEW_BUSINESS_SEARCH
BEGIN
  UPDATE SEARCH_OPPORTUNITY_DATA SET BBIT = NEW.BBIT, IS_READ = NEW.IS_READ
   WHERE LIST_SEQ_NO = OLD.LIST_SEQ_NO;
END;

-- Company conditions with the number of stored results (NULL when there is none).
CREATE VIEW VIEW_CLIENT_SEARCH_HISTORY AS
SELECT s.*,
       r.RECORD_COUNT
  FROM SEARCH_CONDITION s
  LEFT JOIN (SELECT SEARCH_CONDITION_ID, COUNT(*) AS RECORD_COUNT
               FROM SEARCH_COMPANY_DATA
              GROUP BY SEARCH_CONDITION_ID) r ON r.SEARCH_CONDITION_ID = s.ID
 WHERE s.SEARCH_TYPE = '1'
 ORDER BY s.SEARCH_TIME DESC;

-- Business conditions with the number of stored opportunities (NULL when there is none).
CREATE VIEW VIEW_BUSINESS_SEARCH_HISTORY AS
SELECT s.*,
       r.RECORD_COUNT,
       '查看' AS VIEW_RESULT
  FROM SEARCH_CONDITION s
  LEFT JOIN (SELECT SEARCH_CONDITION_ID, COUNT(*) AS RECORD_COUNT
               FROM VIEW_BUSINESS_SEARCH
              GROUP BY SEARCH_CONDITION_ID) r ON r.SEARCH_CONDITION_ID = s.ID
 WHERE s.SEARCH_TYPE = '2'
 ORDER BY s.SEARCH_TIME DESC;

-- Mail recipients: EMAIL is the address (the company mailbox, a contact's EMAIL1).
-- One row per reachable address: the client company itself (LINKMAN '公司') and each live contact.
CREATE VIEW VIEW_MARKET_MAIL AS
SELECT HEAD_SEQ_NO, LINKMAN, COMPANY_NAME, EMAIL, EMAIL1, MOBILE, FAX, REGISTER_ADDRESS, ZIP
  FROM (SELECT c.HEAD_SEQ_NO, '公司' AS LINKMAN, c.COMPANY_NAME, c.EMAIL,
               IFNULL(NULLIF(c.EMAIL, ''), c.EMAIL1) AS EMAIL1, c.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 0 AS SORT_KIND, '' AS SORT_ID
          FROM COMPANY_DATA c
        UNION ALL
        SELECT l.HEAD_SEQ_NO, l.LINKMAN, c.COMPANY_NAME, l.EMAIL1 AS EMAIL, l.EMAIL1, l.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 1 AS SORT_KIND, l.ID AS SORT_ID
          FROM LINKMAN_LIST l
          JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.HEAD_SEQ_NO
         WHERE IFNULL(l.IS_DELETE, '0') = '0')
 WHERE IFNULL(EMAIL, '') <> ''
 ORDER BY HEAD_SEQ_NO, SORT_KIND, SORT_ID;

-- SMS recipients: MOBILE is the address.
-- One row per reachable address: the client company itself (LINKMAN '公司') and each live contact.
CREATE VIEW VIEW_MARKET_MSG AS
SELECT HEAD_SEQ_NO, LINKMAN, COMPANY_NAME, EMAIL, EMAIL1, MOBILE, FAX, REGISTER_ADDRESS, ZIP
  FROM (SELECT c.HEAD_SEQ_NO, '公司' AS LINKMAN, c.COMPANY_NAME, c.EMAIL,
               IFNULL(NULLIF(c.EMAIL, ''), c.EMAIL1) AS EMAIL1, c.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 0 AS SORT_KIND, '' AS SORT_ID
          FROM COMPANY_DATA c
        UNION ALL
        SELECT l.HEAD_SEQ_NO, l.LINKMAN, c.COMPANY_NAME, l.EMAIL1 AS EMAIL, l.EMAIL1, l.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 1 AS SORT_KIND, l.ID AS SORT_ID
          FROM LINKMAN_LIST l
          JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.HEAD_SEQ_NO
         WHERE IFNULL(l.IS_DELETE, '0') = '0')
 WHERE IFNULL(MOBILE, '') <> ''
 ORDER BY HEAD_SEQ_NO, SORT_KIND, SORT_ID;

-- Fax recipients: FAX is the company fax; only the company rows (LINKMAN '公司') receive faxes.
-- One row per reachable address: the client company itself (LINKMAN '公司') and each live contact.
CREATE VIEW VIEW_MARKET_FAX AS
SELECT HEAD_SEQ_NO, LINKMAN, COMPANY_NAME, EMAIL, EMAIL1, MOBILE, FAX, REGISTER_ADDRESS, ZIP
  FROM (SELECT c.HEAD_SEQ_NO, '公司' AS LINKMAN, c.COMPANY_NAME, c.EMAIL,
               IFNULL(NULLIF(c.EMAIL, ''), c.EMAIL1) AS EMAIL1, c.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 0 AS SORT_KIND, '' AS SORT_ID
          FROM COMPANY_DATA c
        UNION ALL
        SELECT l.HEAD_SEQ_NO, l.LINKMAN, c.COMPANY_NAME, l.EMAIL1 AS EMAIL, l.EMAIL1, l.MOBILE, c.FAX,
               c.REGISTER_ADDRESS, c.ZIP, 1 AS SORT_KIND, l.ID AS SORT_ID
          FROM LINKMAN_LIST l
          JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.HEAD_SEQ_NO
         WHERE IFNULL(l.IS_DELETE, '0') = '0')
 WHERE IFNULL(FAX, '') <> ''
 ORDER BY HEAD_SEQ_NO, SORT_KIND, SORT_ID;

-- Province, city and district names for the area lists.
CREATE VIEW VIEW_STATE_CITY_DISTRICT AS
SELECT s.NAME AS STATE_NAME,
       c.NAME AS CITY_NAME,
       d.NAME AS DISTRICT_NAME
  FROM STATE s
  JOIN CITY c ON c.STATE_ID = s.ID
  LEFT JOIN DISTRICT d ON d.CITY_ID = c.ID;
