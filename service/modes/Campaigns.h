#pragma once
// Mass-sending campaigns (mode 3): a campaign request stores mail, SMS or fax campaigns (and the
// auto-reply mails of receipt options); a list request stores the recipients of one stored
// campaign, charges the account for them and delivers the campaign. Both are recognised when
// they come again (a lost reply, a second click): the first answer is repeated, nothing is
// stored or charged twice.
#include "../Service.h"

#include <cstdint>
#include <string>

wire::Reply handleCampaignSubmit(Service& service, const wire::Request& request); // 3
// The campaign tables (SRV_CAMPAIGN, SRV_CAMPAIGN_FILE, ...), created when missing.
void ensureCampaignTables(Database& db);

namespace campaigns {
// Characters an SMS text counts, from its GBK bytes: two bytes above 126 count one, printable
// ASCII, blanks, CR and LF count one each; other control characters nothing.
int smsCharCount(const std::string& gbk);
// Messages one recipient receives: 70 characters each.
int smsSegments(int charCount);
// A fax number in the area "020" is local.
bool isLocalFax(const std::string& number);
// Amount in ten-thousandths as the shortest decimal text: 3000 -> "0.3", 50000 -> "5".
std::string unitsText(int64_t units);
} // namespace campaigns
