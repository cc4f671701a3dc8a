-- Reference lists of the registration, search and settings forms: areas, industries, business
-- models and company types. Read only.

-- Provinces, autonomous regions and municipalities (and Hong Kong, Macao, Taiwan); cities;
-- districts. The area lists read them through VIEW_STATE_CITY_DISTRICT.
CREATE TABLE STATE (
  ID   INTEGER PRIMARY KEY,
  NAME TEXT NOT NULL UNIQUE
);

CREATE TABLE CITY (
  ID       INTEGER PRIMARY KEY,
  STATE_ID INTEGER NOT NULL REFERENCES STATE (ID),
  NAME     TEXT NOT NULL,
  UNIQUE (STATE_ID, NAME)
);
CREATE INDEX IX_CITY_NAME ON CITY (NAME);

CREATE TABLE DISTRICT (
  ID      INTEGER PRIMARY KEY,
  CITY_ID INTEGER NOT NULL REFERENCES CITY (ID),
  NAME    TEXT NOT NULL,
  UNIQUE (CITY_ID, NAME)
);

-- The divisions list: one row per district (GB/T 2260 names), UTF-8 with a header row.
CREATE TEMP TABLE DIVISION_IMPORT (STATE_NAME TEXT, CITY_NAME TEXT, DISTRICT_NAME TEXT);
.import --csv --skip 1 --schema temp china-divisions.csv DIVISION_IMPORT
UPDATE DIVISION_IMPORT SET STATE_NAME = trim(STATE_NAME, ' ' || char(13)),
                           CITY_NAME = trim(CITY_NAME, ' ' || char(13)),
                           DISTRICT_NAME = trim(IFNULL(DISTRICT_NAME, ''), ' ' || char(13));

-- IDs follow the order of the list (Beijing first), which keeps related rows together.
INSERT INTO STATE (NAME)
SELECT STATE_NAME FROM DIVISION_IMPORT GROUP BY STATE_NAME ORDER BY MIN(rowid);

INSERT INTO CITY (STATE_ID, NAME)
SELECT s.ID, d.CITY_NAME
  FROM DIVISION_IMPORT d JOIN STATE s ON s.NAME = d.STATE_NAME
 GROUP BY s.ID, d.CITY_NAME
 ORDER BY MIN(d.rowid);

-- A city without county-level divisions comes as one row with an empty district.
INSERT INTO DISTRICT (CITY_ID, NAME)
SELECT DISTINCT c.ID, d.DISTRICT_NAME
  FROM DIVISION_IMPORT d
  JOIN STATE s ON s.NAME = d.STATE_NAME
  JOIN CITY c ON c.STATE_ID = s.ID AND c.NAME = d.CITY_NAME
 WHERE d.DISTRICT_NAME <> ''
 ORDER BY d.rowid;

-- Industries in two levels: a main industry has no PARENT_ID, a sub-industry names its main
-- industry. Names are unique, since the forms look an industry up by its name.
CREATE TABLE TRADE (
  ID        INTEGER PRIMARY KEY,
  NAME      TEXT NOT NULL UNIQUE,
  PARENT_ID INTEGER REFERENCES TRADE (ID)
);
CREATE INDEX IX_TRADE_PARENT_ID ON TRADE (PARENT_ID);

INSERT INTO TRADE (ID, NAME, PARENT_ID) VALUES
  (1, '农林牧渔', NULL),
  (101, '农业种植', 1), (102, '林业', 1), (103, '畜牧养殖', 1), (104, '水产渔业', 1),
  (105, '农副产品加工', 1), (106, '园林园艺', 1),
  (2, '化工', NULL),
  (201, '基础化工原料', 2), (202, '塑料及制品', 2), (203, '橡胶及制品', 2), (204, '涂料油漆', 2),
  (205, '化肥农药', 2), (206, '日用化学品', 2),
  (3, '冶金矿产', NULL),
  (301, '钢铁', 3), (302, '有色金属', 3), (303, '非金属矿产', 3), (304, '金属材料及制品', 3),
  (4, '能源', NULL),
  (401, '电力', 4), (402, '煤炭', 4), (403, '石油天然气', 4), (404, '太阳能及新能源', 4),
  (405, '燃料油', 4),
  (5, '机械及工业制品', NULL),
  (501, '通用机械', 5), (502, '工程机械', 5), (503, '机床', 5), (504, '泵阀', 5), (505, '轴承', 5),
  (506, '五金工具', 5), (507, '模具', 5),
  (6, '电子电工', NULL),
  (601, '电子元器件', 6), (602, '电工电气', 6), (603, '仪器仪表', 6), (604, '照明灯具', 6),
  (605, '安防设备', 6),
  (7, '纺织服装', NULL),
  (701, '纺织原料', 7), (702, '面料', 7), (703, '服装', 7), (704, '鞋帽', 7), (705, '家纺用品', 7),
  (706, '印染', 7),
  (8, '建筑建材', NULL),
  (801, '建筑工程', 8), (802, '水泥', 8), (803, '陶瓷', 8), (804, '玻璃', 8), (805, '装饰材料', 8),
  (806, '管材型材', 8),
  (9, '交通运输', NULL),
  (901, '汽车及配件', 9), (902, '摩托车及配件', 9), (903, '船舶', 9), (904, '物流快递', 9),
  (905, '仓储', 9),
  (10, '食品饮料', NULL),
  (1001, '粮油', 10), (1002, '饮料', 10), (1003, '酒类', 10), (1004, '乳制品', 10),
  (1005, '调味品', 10), (1006, '休闲食品', 10),
  (11, '医药卫生', NULL),
  (1101, '化学药品', 11), (1102, '中药', 11), (1103, '医疗器械', 11), (1104, '生物制品', 11),
  (1105, '保健品', 11),
  (12, '信息技术', NULL),
  (1201, '计算机硬件', 12), (1202, '软件', 12), (1203, '网络设备', 12), (1204, '通信设备', 12),
  (1205, '互联网服务', 12),
  (13, '商务服务', NULL),
  (1301, '广告', 13), (1302, '咨询', 13), (1303, '会展', 13), (1304, '人力资源', 13),
  (1305, '法律服务', 13), (1306, '财务会计', 13),
  (14, '家居用品', NULL),
  (1401, '家具', 14), (1402, '家用电器', 14), (1403, '厨具', 14), (1404, '日用百货', 14),
  (1405, '工艺礼品', 14),
  (15, '印刷包装', NULL),
  (1501, '印刷', 15), (1502, '包装材料', 15), (1503, '包装机械', 15), (1504, '纸制品', 15),
  (16, '教育文化', NULL),
  (1601, '教育培训', 16), (1602, '出版', 16), (1603, '文化办公用品', 16), (1604, '体育用品', 16);

-- The short list of industries of the company search, newest first. A name chosen in the
-- industry dialog is deleted and inserted again, so CREATE_TIME must be the time of insertion.
CREATE TABLE TRADE_MAIN (
  NAME        TEXT NOT NULL PRIMARY KEY,
  CREATE_TIME TEXT NOT NULL ON CONFLICT REPLACE
              DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))
);
CREATE INDEX IX_TRADE_MAIN_CREATE_TIME ON TRADE_MAIN (CREATE_TIME);

-- Fixed times, so the shipped order is the same for every build; later picks sort above them.
INSERT INTO TRADE_MAIN (NAME, CREATE_TIME) VALUES
  ('机械及工业制品', '2010-01-01 08:00:10'),
  ('电子电工', '2010-01-01 08:00:09'),
  ('化工', '2010-01-01 08:00:08'),
  ('纺织服装', '2010-01-01 08:00:07'),
  ('建筑建材', '2010-01-01 08:00:06'),
  ('食品饮料', '2010-01-01 08:00:05'),
  ('印刷包装', '2010-01-01 08:00:04'),
  ('家居用品', '2010-01-01 08:00:03'),
  ('信息技术', '2010-01-01 08:00:02'),
  ('商务服务', '2010-01-01 08:00:01');

-- Business models ("经营模式"), listed in table order.
CREATE TABLE BUSINESS_MODEL (
  ID   INTEGER PRIMARY KEY,
  NAME TEXT NOT NULL UNIQUE
);
INSERT INTO BUSINESS_MODEL (ID, NAME) VALUES
  (1, '生产加工'), (2, '经销批发'), (3, '招商代理'), (4, '商业服务'), (5, '进出口贸易'), (6, '其他');

-- Company types ("公司性质"), listed in table order.
CREATE TABLE COMPANY_TYPE_OWN (
  ID   INTEGER PRIMARY KEY,
  NAME TEXT NOT NULL UNIQUE
);
INSERT INTO COMPANY_TYPE_OWN (ID, NAME) VALUES
  (1, '国有企业'), (2, '集体企业'), (3, '私营企业'), (4, '有限责任公司'), (5, '股份有限公司'),
  (6, '外商独资企业'), (7, '中外合资企业'), (8, '中外合作企业'), (9, '个体工商户'),
  (10, '事业单位'), (11, '社会团体'), (12, '其他');

-- The build stops here when the divisions list did not arrive whole.
CREATE TEMP TABLE BUILD_CHECK (WHAT TEXT NOT NULL, OK INTEGER NOT NULL CHECK (OK = 1));
INSERT INTO BUILD_CHECK SELECT 'province-level rows', COUNT(*) = 34 FROM STATE;
INSERT INTO BUILD_CHECK SELECT 'cities', COUNT(*) > 300 FROM CITY;
INSERT INTO BUILD_CHECK SELECT 'districts', COUNT(*) > 3000 FROM DISTRICT;
INSERT INTO BUILD_CHECK
SELECT 'every imported row placed', COUNT(*) = 0
  FROM DIVISION_IMPORT d
 WHERE d.DISTRICT_NAME <> ''
   AND NOT EXISTS (SELECT 1 FROM DISTRICT x JOIN CITY c ON c.ID = x.CITY_ID
                   JOIN STATE s ON s.ID = c.STATE_ID
                    WHERE s.NAME = d.STATE_NAME AND c.NAME = d.CITY_NAME AND x.NAME = d.DISTRICT_NAME);
