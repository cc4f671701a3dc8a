// The module's one export, apart from the page so tests can link the page with other modules.
#include "MarketingPage.h"
#include "module/Module.h"

QM_DECLARE_MODULE(MarketingPage)
