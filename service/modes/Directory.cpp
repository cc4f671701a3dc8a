// The company directory: generated companies with contacts and business opportunities, and the
// keyword index that finds a Chinese substring of a name or a product list without a scan.
#include "Search.h"
#include "../Schema.h"

#include "rules/SearchKeywordRule.h"

#include <array>
#include <cstring>
#include <vector>

// Text that divisions() walks by pointer until it meets a zero byte, so it must be
// zero-terminated. The first line is a heading, and each line after it holds state, city and
// district separated by commas.
extern const char kChinaDivisionsCsv[];

namespace {
// splitmix64: the same numbers on every machine, so the same directory from the same seed.
class Random {
public:
    explicit Random(uint64_t seed)
        : m_state(seed)
    {
    }
    // Each call moves the state on by a fixed odd step and returns a scrambled copy of it. The
    // arithmetic is unsigned and wraps at 64 bits by design. An extra call anywhere shifts the
    // numbers later callers get, and so changes the generated directory from that point on.
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1 and uses up one number. n must not be 0, because the remainder would then
    // divide by zero; seedDirectory checks its areas list for this reason.
    size_t below(size_t n) { return size_t(next() % n); }
    // True for about the given percentage of calls: below(100) gives 0 to 99, so 0 is never true
    // and 100 always is.
    bool chance(int percent) { return below(100) < size_t(percent); }
    // The array's length comes from its type, so the index stays in range. A value listed twice is
    // picked twice as often.
    template <typename T, size_t N>
    const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    uint64_t m_state;
};

struct Division {
    std::string state, city, district;
};

// Reads the divisions text into rows. Fields are cut at plain commas with no quoting, and a line
// with fewer than two commas is left out.
std::vector<Division> divisions()
{
    std::vector<Division> rows;
    const char* p = kChinaDivisionsCsv;
    bool header = true;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        std::string line = end ? std::string(p, end) : std::string(p);
        // A last line without a line break moves p onto the closing zero byte, which ends the
        // loop.
        p = end ? end + 1 : p + line.size();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line is dropped whatever it holds; after that only empty lines are skipped.
        if (header || line.empty()) {
            header = false;
            continue;
        }
        Division d;
        const size_t a = line.find(',');
        // Without a first comma, b takes over its "not found", so the one test below covers a line
        // missing either comma.
        const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b == std::string::npos)
            continue;
        d.state = line.substr(0, a);
        // For "A,B,C" the commas stand at 1 and 3, so the city is the 1 character from position 2.
        // The district takes the rest of the line, further commas included.
        d.city = line.substr(a + 1, b - a - 1);
        d.district = line.substr(b + 1);
        rows.push_back(d);
    }
    return rows;
}

// Industries as the program's reference data lists them (main, sub), with products of each.
struct Industry {
    const char* main;
    const char* sub;
    std::array<const char*, 3> products;
};
// seedDirectory picks a row evenly and then one of its three products, so a main industry with
// more rows gets more companies. The two names of a row are stored as OWN_INDUSTRY1 and
// OWN_INDUSTRY2.
const Industry kIndustries[] = {
    {"农林牧渔", "农业种植", {"大米", "蔬菜种子", "有机茶叶"}},
    {"农林牧渔", "林业", {"苗木", "木材", "竹制品"}},
    {"农林牧渔", "畜牧养殖", {"生猪", "饲料", "肉牛"}},
    {"农林牧渔", "水产渔业", {"海参", "冻虾", "鱼粉"}},
    {"农林牧渔", "农副产品加工", {"粉丝", "干果", "淀粉"}},
    {"农林牧渔", "园林园艺", {"盆景", "草坪", "花卉"}},
    {"化工", "基础化工原料", {"纯碱", "烧碱", "硫酸"}},
    {"化工", "塑料及制品", {"塑料薄膜", "注塑件", "塑料粒子"}},
    {"化工", "橡胶及制品", {"橡胶密封件", "输送带", "胶管"}},
    {"化工", "涂料油漆", {"工业涂料", "防腐漆", "乳胶漆"}},
    {"化工", "化肥农药", {"复合肥", "尿素", "杀虫剂"}},
    {"化工", "日用化学品", {"洗衣粉", "洗发水", "香皂"}},
    {"冶金矿产", "钢铁", {"螺纹钢", "热轧板", "不锈钢管"}},
    {"冶金矿产", "有色金属", {"电解铜", "铝锭", "锌合金"}},
    {"冶金矿产", "非金属矿产", {"石英砂", "高岭土", "石墨"}},
    {"冶金矿产", "金属材料及制品", {"钢丝绳", "铝型材", "金属网"}},
    {"能源", "电力", {"变压器", "电缆", "配电柜"}},
    {"能源", "煤炭", {"动力煤", "焦炭", "型煤"}},
    {"能源", "石油天然气", {"液化气", "润滑油", "液压油"}},
    {"能源", "太阳能及新能源", {"太阳能电池板", "光伏组件", "储能电池"}},
    {"能源", "燃料油", {"重油", "生物柴油", "齿轮油"}},
    {"机械及工业制品", "通用机械", {"减速机", "风机", "空压机"}},
    {"机械及工业制品", "工程机械", {"挖掘机配件", "装载机", "起重机"}},
    {"机械及工业制品", "机床", {"数控机床", "车床", "铣床"}},
    {"机械及工业制品", "泵阀", {"离心泵", "闸阀", "球阀"}},
    {"机械及工业制品", "轴承", {"深沟球轴承", "滚针轴承", "轴承座"}},
    {"机械及工业制品", "五金工具", {"扳手", "电动工具", "紧固件"}},
    {"机械及工业制品", "模具", {"注塑模具", "冲压模具", "压铸模具"}},
    {"电子电工", "电子元器件", {"电容器", "电阻器", "集成电路"}},
    {"电子电工", "电工电气", {"开关插座", "断路器", "接触器"}},
    {"电子电工", "仪器仪表", {"压力表", "流量计", "万用表"}},
    {"电子电工", "照明灯具", {"路灯", "节能灯", "吸顶灯"}},
    {"电子电工", "安防设备", {"监控摄像机", "门禁系统", "报警器"}},
    {"纺织服装", "纺织原料", {"棉纱", "涤纶丝", "羊毛"}},
    {"纺织服装", "面料", {"牛仔布", "针织布", "丝绸"}},
    {"纺织服装", "服装", {"衬衫", "羽绒服", "工作服"}},
    {"纺织服装", "鞋帽", {"运动鞋", "皮鞋", "棒球帽"}},
    {"纺织服装", "家纺用品", {"床上用品", "毛巾", "窗帘"}},
    {"纺织服装", "印染", {"印花布", "染色", "数码印花"}},
    {"建筑建材", "建筑工程", {"钢结构", "防水工程", "幕墙"}},
    {"建筑建材", "水泥", {"硅酸盐水泥", "水泥制品", "混凝土"}},
    {"建筑建材", "陶瓷", {"瓷砖", "卫生陶瓷", "日用陶瓷"}},
    {"建筑建材", "玻璃", {"钢化玻璃", "中空玻璃", "玻璃瓶"}},
    {"建筑建材", "装饰材料", {"石膏板", "木地板", "墙纸"}},
    {"建筑建材", "管材型材", {"PVC管", "PE管", "铝合金门窗"}},
    {"交通运输", "汽车及配件", {"刹车片", "汽车轮毂", "汽车座套"}},
    {"交通运输", "摩托车及配件", {"摩托车链条", "头盔", "电动车"}},
    {"交通运输", "船舶", {"船用柴油机", "锚链", "救生衣"}},
    {"交通运输", "物流快递", {"国际货运", "冷链运输", "快递服务"}},
    {"交通运输", "仓储", {"货架", "仓储服务", "托盘"}},
    {"食品饮料", "粮油", {"食用油", "面粉", "杂粮"}},
    {"食品饮料", "饮料", {"矿泉水", "果汁", "茶饮料"}},
    {"食品饮料", "酒类", {"白酒", "葡萄酒", "啤酒"}},
    {"食品饮料", "乳制品", {"奶粉", "酸奶", "奶酪"}},
    {"食品饮料", "调味品", {"酱油", "食醋", "鸡精"}},
    {"食品饮料", "休闲食品", {"饼干", "糖果", "坚果炒货"}},
    {"医药卫生", "化学药品", {"原料药", "抗生素", "维生素"}},
    {"医药卫生", "中药", {"中药饮片", "中成药", "药材"}},
    {"医药卫生", "医疗器械", {"一次性注射器", "医用口罩", "血压计"}},
    {"医药卫生", "生物制品", {"疫苗", "诊断试剂", "酶制剂"}},
    {"医药卫生", "保健品", {"蜂胶", "鱼油", "蛋白粉"}},
    {"信息技术", "计算机硬件", {"服务器", "笔记本电脑", "显示器"}},
    {"信息技术", "软件", {"管理软件", "财务软件", "软件开发"}},
    {"信息技术", "网络设备", {"交换机", "路由器", "光纤收发器"}},
    {"信息技术", "通信设备", {"对讲机", "光缆", "通信基站"}},
    {"信息技术", "互联网服务", {"网站建设", "网络推广", "云服务"}},
    {"商务服务", "广告", {"广告设计", "户外广告", "标识标牌"}},
    {"商务服务", "咨询", {"企业管理咨询", "市场调查", "认证咨询"}},
    {"商务服务", "会展", {"展台搭建", "展览服务", "会议服务"}},
    {"商务服务", "人力资源", {"劳务派遣", "猎头服务", "人才培训"}},
    {"商务服务", "法律服务", {"商标代理", "专利代理", "法律顾问"}},
    {"商务服务", "财务会计", {"代理记账", "审计服务", "税务咨询"}},
    {"家居用品", "家具", {"办公家具", "实木家具", "沙发"}},
    {"家居用品", "家用电器", {"电饭煲", "空调", "洗衣机"}},
    {"家居用品", "厨具", {"不锈钢锅", "刀具", "餐具"}},
    {"家居用品", "日用百货", {"塑料制品", "雨伞", "收纳箱"}},
    {"家居用品", "工艺礼品", {"工艺品", "礼品盒", "水晶工艺品"}},
    {"印刷包装", "印刷", {"彩色印刷", "包装印刷", "画册印刷"}},
    {"印刷包装", "包装材料", {"纸箱", "编织袋", "气泡膜"}},
    {"印刷包装", "包装机械", {"封口机", "灌装机", "打包机"}},
    {"印刷包装", "纸制品", {"纸杯", "卫生纸", "牛皮纸"}},
    {"教育文化", "教育培训", {"职业培训", "外语培训", "企业内训"}},
    {"教育文化", "出版", {"图书出版", "期刊", "音像制品"}},
    {"教育文化", "文化办公用品", {"办公文具", "打印耗材", "笔记本"}},
    {"教育文化", "体育用品", {"健身器材", "球类", "运动服装"}},
};

const std::array<const char*, 64> kBrands = {"华美", "恒达", "鑫源", "宏远", "金鹏", "永盛", "瑞丰", "天成", "德隆",
    "海帆", "新华", "明珠", "长城", "东方", "嘉和", "利民", "金达", "众诚", "汇通", "龙腾", "锦程", "盛世", "博远",
    "佳美", "信达", "正大", "富康", "兴旺", "祥和", "宏达", "万通", "安泰", "精工", "鼎盛", "联合", "创新", "百川",
    "志高", "凯旋", "新世纪", "金桥", "银河", "绿源", "蓝天", "昌盛", "华夏", "中兴", "金城", "顺发", "飞达", "远航",
    "同心", "和泰", "晨光", "丰泽", "友谊", "广源", "泰和", "荣升", "伟业", "通达", "宝丰", "聚鑫", "圣雅"};
// "有限公司" stands here twice on purpose of weight: it is drawn 2 times in 8, the others once.
const std::array<const char*, 8> kSuffixes = {"有限公司", "有限公司", "厂", "制品厂", "科技有限公司", "贸易有限公司",
    "股份有限公司", "实业有限公司"};
const std::array<const char*, 6> kTradeTypes = {"生产加工", "经销批发", "招商代理", "商业服务", "进出口贸易", "其他"};
const std::array<const char*, 5> kEnterpriseTypes = {"私营企业", "有限责任公司", "股份有限公司", "国有企业", "中外合资企业"};
const std::array<const char*, 24> kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙",
    "马", "朱", "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋"};
const std::array<const char*, 24> kGiven = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇",
    "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞", "平", "刚", "建华", "志强"};
const std::array<const char*, 6> kTitles = {"总经理", "销售经理", "采购经理", "业务员", "经理", "董事长"};
const std::array<const char*, 6> kRoads = {"人民路", "解放路", "建设路", "中山路", "工业园路", "长江路"};
const std::array<const char*, 4> kDirections = {"求购", "供应", "代理", "合作"};
const std::array<const char*, 3> kInformationTypes = {"长期", "短期", "一次性"};

// Cuts the administrative ending off a city's name for use inside a company name: "北京市" gives
// "北京". A name without a listed ending comes back unchanged.
std::string shortCity(const std::string& city)
{
    static const char* const kEndings[] = {"特别行政区", "自治州", "地区", "市", "盟"};
    for (const char* ending : kEndings) {
        const size_t n = std::strlen(ending);
        // Sizes are in bytes, and a Chinese character takes 3 in UTF-8. More than 3 bytes must
        // remain, so a name is not cut down to a single character: "沙市" has 6 bytes, the ending 3,
        // and 6 > 6 fails, so it stays whole.
        if (city.size() > n + 3 && city.compare(city.size() - n, n, ending) == 0)
            return city.substr(0, city.size() - n);
    }
    return city;
}

// One telephone area code per city (FNV-1a of its name), so a city's numbers look alike.
std::string cityAreaCode(const std::string& city)
{
    uint64_t hash = 1469598103934665603ull;
    // The cast matters because char may be signed: the bytes of Chinese characters would otherwise
    // widen to negative values and give another hash on another platform.
    for (const char c : city)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The remainder is 0 to 689, so the code runs from "0310" to "0999". Different cities can
    // share one.
    return "0" + std::to_string(310 + hash % 690);
}

// Built as text so that leading zeros survive. It uses up one random number per digit.
std::string digits(Random& random, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += char('0' + random.below(10));
    return text;
}

// A prepared statement run many times (bulk inserts of the seed).
class Prepared {
public:
    Prepared(Database& db, const char* sql)
        : m_statement(db, sql)
    {
    }
    // Runs the statement once. A rowid of 0 or more is bound ahead of the values, so the SQL must
    // have it as its first placeholder, as the two index inserts do; the default of -1 leaves it
    // out. The values follow in placeholder order and are bound as text.
    void run(const std::vector<std::string>& values, int64_t rowid = -1)
    {
        // A statement that has already run must be reset before SQLite accepts new values for it.
        m_statement.reset();
        if (rowid >= 0)
            m_statement.bind(rowid);
        for (const std::string& value : values)
            m_statement.bind(value);
        m_statement.step();
    }

private:
    Statement m_statement;
};

// Has 29 placeholders. seedDirectory and addDirectoryCompany both pass their values by position,
// so a column added or moved here must be added or moved in both lists.
const char* const kInsertCompany =
    "INSERT INTO SRV_DIRECTORY_COMPANY (COMPANY_NAME, DEAL_BRAND, STATE, CITY, DISTRICT, OWN_INDUSTRY1,"
    " OWN_INDUSTRY2, OWN_TRADE_TYPE1, PHONE, MOBILE, FAX, REGISTER_ADDRESS, EMAIL, ZIP, URL1, LINKMAN, TITLE,"
    " PHONE1, EMAIL1, QQ, ENTERPRISE_TYPE, LEGAL_REPRESENTATIVE, CAPITAL, EMPLOYEES, FOUND_DATE, DEAL_IN, INTRO,"
    " CREATE_TIME, LAST_UPDATE_TIME) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The rowid is the company's own ID, which is what ties a keyword hit back to its company row.
const char* const kInsertCompanyIndex = "INSERT INTO SRV_DIRECTORY_FTS (rowid, NAME_CHARS, BRAND_CHARS) VALUES (?,?,?)";
// HEAD_SEQ_NO takes the ID of the company that the opportunity belongs to.
const char* const kInsertOpportunity =
    "INSERT INTO SRV_DIRECTORY_OPPORTUNITY (HEAD_SEQ_NO, DIRECTION, INFORMATION_TYPE, KEYWORDS, TOPIC,"
    " OWN_PRODUCT_CATEGORY, RELEASE_DATE, THRU_DATE, BRAND, MODEL, INTRO, CREATE_TIME, LAST_UPDATE_TIME)"
    " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
// As with companies, the rowid repeats the ID of the opportunity row.
const char* const kInsertOpportunityIndex = "INSERT INTO SRV_OPPORTUNITY_FTS (rowid, KEYWORD_CHARS) VALUES (?,?)";
} // namespace

// One token per character: a keyword is then a phrase of its characters, which finds it in
// the middle of a word too (Chinese has no blanks between words).
std::string indexText(const std::string& original)
{
    // Full-width letters are indexed and searched as their ASCII forms.
    const std::string text = rules::foldFullWidth(original);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes the UTF-8 character has: below 0x80 one, 110xxxxx
        // two, 1110xxxx three, 11110xxx four. A byte that starts no character counts as one, so
        // the loop moves on even in malformed text. "PVC管" becomes "P V C 管".
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (!out.empty())
            out += ' ';
        // append stops at the end of the text, so a character cut off there adds just the bytes it
        // has.
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// Adds one company with its keyword index row and returns its ID. It opens no transaction itself,
// so the two inserts stand or fall together only inside one held by the caller.
int64_t addDirectoryCompany(Database& db, const DirectoryCompany& c)
{
    const std::string now = wire::nowText();
    Prepared company(db, kInsertCompany);
    // Columns that have no counterpart in the given company are stored as empty text. The brand
    // text fills both DEAL_BRAND and DEAL_IN, and a title is set only when a contact is named.
    company.run({c.name, c.dealBrand, c.state, c.city, c.district, c.industry, c.subIndustry, c.tradeType, c.phone,
        c.mobile, c.fax, c.address, c.email, "", "", c.linkman, c.linkman.empty() ? "" : "经理", "", "", "", "", "",
        "", "", "", c.dealBrand, "", now, now});
    // Read before the index insert below, which is an insert on the same connection.
    const int64_t id = db.lastInsertId();
    Prepared index(db, kInsertCompanyIndex);
    index.run({keywordIndexText(db, c.name), keywordIndexText(db, c.dealBrand)}, id);
    return id;
}

// Fills an empty directory with generated companies and returns how many were asked for. If even
// one company is there already, it changes nothing and returns 0, so it can be called again.
int64_t seedDirectory(Database& db, int64_t companies)
{
    {
        Statement any(db, "SELECT 1 FROM SRV_DIRECTORY_COMPANY LIMIT 1");
        if (any.step())
            return 0;
    }
    const std::vector<Division> areas = divisions();
    // Stops before an index is dropped or a row written; drawing from an empty list would divide
    // by zero.
    if (areas.empty())
        throw DbFailure("the divisions list is empty");
    // A fixed seed, so repeated runs draw the same sequence. Adding, removing or reordering a draw
    // below changes the companies that follow.
    Random random(20100101);
    // Bulk load: the area and industry indexes are built once at the end, with a large cache.
    const std::vector<std::string> indexes {"SRV_DIRECTORY_COMPANY_AREA", "SRV_DIRECTORY_COMPANY_CITY",
        "SRV_DIRECTORY_COMPANY_INDUSTRY1", "SRV_DIRECTORY_COMPANY_INDUSTRY2", "SRV_DIRECTORY_OPPORTUNITY_HEAD",
        "SRV_DIRECTORY_OPPORTUNITY_DIRECTION"};
    // These drops happen before the transaction begins. IF EXISTS lets a run that stopped after
    // them start over.
    for (const std::string& index : indexes)
        db.exec(("DROP INDEX IF EXISTS " + index).c_str());
    // A negative size counts KiB, so this is 256 MiB. It holds for this connection until the end
    // of the function sets it back to about 2 MB.
    db.exec("PRAGMA cache_size = -262144");
    // One transaction around the whole load spares a commit per row, and nothing is kept until
    // commit() below.
    Transaction transaction(db);
    Prepared company(db, kInsertCompany);
    Prepared companyIndex(db, kInsertCompanyIndex);
    Prepared opportunity(db, kInsertOpportunity);
    Prepared opportunityIndex(db, kInsertOpportunityIndex);
    const size_t industries = sizeof kIndustries / sizeof kIndustries[0];
    std::vector<std::string> values(29);
    for (int64_t n = 1; n <= companies; ++n) {
        // The draw is among districts, so a city with many districts gets more companies.
        const Division& area = areas[random.below(areas.size())];
        const Industry& industry = kIndustries[random.below(industries)];
        const char* product = industry.products[random.below(3)];
        const std::string brand = random.pick(kBrands);
        // The short form goes only into the company's name; the row, the address and the area code
        // use the full one.
        const std::string city = shortCity(area.city);
        const std::string name = city + brand + product + random.pick(kSuffixes);
        std::string dealBrand = product;
        for (const char* other : industry.products) {
            // This compares pointers, which works because product was taken from the same array.
            // The main product comes first and each of the other two joins with a 60% chance, for
            // example "棉纱,羊毛".
            if (other != product && random.chance(60))
                dealBrand += std::string(",") + other;
        }
        const std::string linkman = std::string(random.pick(kSurnames)) + random.pick(kGiven);
        // Shared by the company's telephone, its fax and the contact's telephone.
        const std::string areaCode = cityAreaCode(area.city);
        const std::string domain = "c" + std::to_string(n) + ".example.cn";
        // 1985 to 2022; both the founding date and the creation time use it.
        const std::string year = std::to_string(1985 + random.below(38));
        const std::string tradeType = random.pick(kTradeTypes);
        // The values stand in the column order of kInsertCompany. A braced list is evaluated from
        // left to right, so one column's draws finish before the next column's begin. A missing
        // detail is empty text, not null. In the founding date the month is "0" with 1 to 9 and
        // the day "1" with 0 to 8, so both have two digits and the date exists.
        values = {name, dealBrand, area.state, area.city, area.district, industry.main, industry.sub, tradeType,
            random.chance(85) ? areaCode + "-" + digits(random, 8) : "",
            random.chance(70) ? "13" + digits(random, 9) : "",
            random.chance(50) ? areaCode + "-" + digits(random, 8) : "",
            random.chance(90) ? area.city + area.district + random.pick(kRoads) + std::to_string(1 + random.below(300)) + "号" : "",
            random.chance(60) ? "sales@" + domain : "",
            digits(random, 6), random.chance(40) ? "http://www." + domain : "", linkman, random.pick(kTitles),
            random.chance(50) ? areaCode + "-" + digits(random, 8) : "",
            random.chance(40) ? "info@" + domain : "", random.chance(30) ? std::to_string(10000 + random.below(899999999)) : "",
            random.pick(kEnterpriseTypes), std::string(random.pick(kSurnames)) + random.pick(kGiven),
            std::to_string(10 + random.below(5000)) + "万元", std::to_string(5 + random.below(2000)) + "人",
            year + "-0" + std::to_string(1 + random.below(9)) + "-1" + std::to_string(random.below(9)) + " 00:00:00",
            dealBrand, name + "是一家专业从事" + industry.sub + "的企业，主营" + dealBrand + "。",
            year + "-01-01 00:00:00", "2026-01-01 00:00:00"};
        company.run(values);
        // Kept now because the index and opportunity inserts that follow need the company's ID.
        const int64_t id = db.lastInsertId();
        companyIndex.run({keywordIndexText(db, name), keywordIndexText(db, dealBrand)}, id);
        // About a third of the companies get one opportunity, and it concerns the main product.
        if (random.chance(35)) {
            const std::string direction = random.pick(kDirections);
            const std::string topic = direction + product;
            // 10 to 27: always two digits, and a day that exists in November as well as in
            // February, the two months it is used with.
            const std::string day = std::to_string(10 + random.below(18));
            opportunity.run({std::to_string(id), direction, random.pick(kInformationTypes), product, topic,
                industry.sub, "2026-11-" + day + " 09:00:00", "2027-02-" + day + " 18:00:00", brand,
                "QM-" + digits(random, 3), topic + "，联系人" + linkman + "。", "2026-11-" + day + " 09:00:00",
                "2026-11-" + day + " 09:00:00"});
            const int64_t listId = db.lastInsertId();
            // Indexes the product and the topic together, for example "棉纱 求购棉纱".
            opportunityIndex.run({keywordIndexText(db, std::string(product) + " " + topic)}, listId);
        }
    }
    transaction.commit();
    // Rebuilds exactly the indexes dropped above, now that the rows are in place; keeping them up
    // to date during the load would cost work on each insert.
    schema::createIndexes(db, indexes);
    db.exec("PRAGMA cache_size = -2000");
    return companies;
}
