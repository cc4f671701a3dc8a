// The demo account's client book.
#include "Sync.h"

namespace {
// The members stand in the order of the values in each kClients row, so a new one goes at the same
// place in both.
struct DemoClient {
    const char* name;
    const char* state;
    const char* city;
    const char* phone;
    const char* email;
    const char* linkman;
    const char* mobile;
    const char* address;
    const char* zip;
};

// Order counts: the first three rows join one group, the rest the other. The quotes in the fourth
// name need no escaping, as names are bound as parameters.
const DemoClient kClients[] = {
    {"上海东方纺织品进出口有限公司", "上海", "上海市", "021-63218800", "sales@dfxt.example.cn", "王建国", "13801700001", "上海市黄浦区中山东一路18号", "200002"},
    {"宁波海曙华美服饰有限公司", "浙江", "宁波市", "0574-87305566", "info@huamei.example.cn", "李秀英", "13905740002", "浙江省宁波市海曙区中山西路138号", "315010"},
    {"广州白云区恒达五金制品厂", "广东", "广州市", "020-36672211", "hengda@hd-hw.example.cn", "陈志强", "13602000003", "广东省广州市白云区石井大道东段66号", "510430"},
    {"青岛'海韵'食品有限公司", "山东", "青岛市", "0532-85901234", "export@haiyun.example.cn", "张丽", "13706390004", "山东省青岛市市南区香港中路9号", "266071"},
    {"苏州工业园区精工电子有限公司", "江苏", "苏州市", "0512-62588899", "buyer@jinggong.example.cn", "刘洋", "13812700005", "江苏省苏州市工业园区星湖街328号", "215123"},
};
} // namespace

bool seedSyncDemo(Service& service, const std::string& userId)
{
    {
        // A group marked deleted still counts, as IS_DELETE is not tested: an account that removed
        // its demo groups does not get them back. The block ends this statement before the
        // transaction opens.
        Statement any(service.db, "SELECT 1 FROM SRV_CLIENT_BUSINESS_GROUP WHERE USER_ID = ? LIMIT 1");
        any.bind(userId);
        if (any.step())
            return false;
    }
    const std::string now = wire::nowText();
    Transaction transaction(service.db);
    // Returns the new key as text, the form in which the memberships bind GROUP_ID.
    auto insertGroup = [&](const char* name, const char* type) {
        return std::to_string(service.db.insertKey("INSERT INTO SRV_CLIENT_BUSINESS_GROUP (USER_ID, NAME, TYPE, CREATE_TIME,"
                                                   " LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?)",
            {userId, std::string(name), std::string(type), now, now}, "ID"));
    };
    const std::string customers = insertGroup("重点客户", "1");
    const std::string prospects = insertGroup("展会新客户", "1");
    int index = 0;
    for (const DemoClient& demo : kClients) {
        // The key is needed at once: the contact and the membership below both name their client
        // by it.
        const std::string client = std::to_string(service.db.insertKey(
            "INSERT INTO SRV_COMPANY_DATA (USER_ID, DATA_SOURCE, DATA_FROM, COMPANY_NAME, COUNTRY, STATE, CITY, PHONE,"
            " EMAIL, LINKMAN, MOBILE, REGISTER_ADDRESS, ZIP, IS_VALID, CREATE_TIME, LAST_UPDATE_TIME)"
            " VALUES (?, '1', '1', ?, '中国', ?, ?, ?, ?, ?, ?, ?, ?, '1', ?, ?)",
            {userId, std::string(demo.name), std::string(demo.state), std::string(demo.city), std::string(demo.phone),
                std::string(demo.email), std::string(demo.linkman), std::string(demo.mobile), std::string(demo.address),
                std::string(demo.zip), now, now},
            "HEAD_SEQ_NO"));
        service.db.exec("INSERT INTO SRV_LINKMAN_LIST (USER_ID, HEAD_SEQ_NO, LINKMAN, TITLE, MOBILE, EMAIL1, DATA_SOURCE,"
                        " CREATE_TIME, LAST_UPDATE_TIME) VALUES (?, ?, ?, '采购经理', ?, ?, '1', ?, ?)",
            {userId, client, std::string(demo.linkman), std::string(demo.mobile), std::string(demo.email), now, now});
        // index runs from 0 to 4: clients 0, 1 and 2 go to customers, 3 and 4 to prospects.
        service.db.exec("INSERT INTO SRV_COMPANY_DATA_QUOTE (USER_ID, GROUP_ID, COMPANY_DATA_ID, CREATE_TIME,"
                        " LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?)",
            {userId, index++ < 3 ? customers : prospects, client, now, now});
    }
    // Committed as one: groups kept without their clients would make the next call return false
    // and leave the book incomplete.
    transaction.commit();
    return true;
}
