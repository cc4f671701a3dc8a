/*
 * Builds a module page as a vertical layout with a bold caption on top, then opens the module's
 * own connection on the application path followed by the logged-in user's id. A failure is kept as
 * text in m_dbError and the frame is still built, so test dbError() before using db().
 */
#include "TModuleFrame.h"
#include "db/untSession.h"

#include <QLabel>
#include <QVBoxLayout>

TModuleFrame::TModuleFrame(const QString& className, const QString& caption, QWidget* parent)
    : QFrame(parent)
    , m_connection(std::make_unique<TDbConnection>(className))
    , m_caption(caption)
{
    setObjectName(className);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_captionLabel = new QLabel(caption, this);
    m_captionLabel->setObjectName(QStringLiteral("RzLabelFrameCaption"));
    QFont font = m_captionLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_captionLabel->setFont(font);
    m_captionLabel->setContentsMargins(8, 6, 8, 6);
    m_layout->addWidget(m_captionLabel);

    const QString user = LoginInfo().USER_ID;
    if (user.isEmpty()) {
        m_dbError = QStringLiteral("未登录");
    } else {
        TConnectDB connect(m_connection->db());
        m_dbError = connect.Connect(GetAppPath() + user);
        // SetMainConnection is reached only with an open database.
        if (m_dbError.isEmpty())
            SetMainConnection(m_connection->db());
    }
}

TModuleFrame::~TModuleFrame() = default;

TLoginInfo& TModuleFrame::session()
{
    return LoginInfo();
}
