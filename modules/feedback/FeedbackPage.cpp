#include "FeedbackPage.h"
#include "module/Module.h"

FeedbackPage::FeedbackPage(QWidget* parent)
    : ModulePage(QStringLiteral("FeedbackPage"), QStringLiteral("反馈管理"), parent)
{
}

QM_DECLARE_MODULE(FeedbackPage)
