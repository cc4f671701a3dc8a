/*
 * Sets up the caption and the database connection of a module page and passes session changes
 * between pages. The constructor opens the logged-in user's database and records a failure as text
 * instead of throwing, so dbError has to be checked before db is used. publishSessionChange sends
 * balance and password up to the main window, while takeSessionChange receives them from it.
 */
#include "ModulePage.h"
#include "db/LoginInfo.h"

#include <QLabel>
#include <QVBoxLayout>

ModulePage::ModulePage(const QString& className, const QString& caption, QWidget* parent)
    : QFrame(parent)
    , m_connection(std::make_unique<DbConnection>(className))
    , m_caption(caption)
{
    setObjectName(className);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_captionLabel = new QLabel(caption, this);
    m_captionLabel->setObjectName(QStringLiteral("captionLabel"));
    QFont font = m_captionLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_captionLabel->setFont(font);
    m_captionLabel->setContentsMargins(8, 6, 8, 6);
    m_layout->addWidget(m_captionLabel);

    const QString user = loginInfo().userId;
    if (user.isEmpty()) {
        // Nothing is opened without a user; the page is still built, and the non-empty error tells
        // its code so.
        m_dbError = QStringLiteral("未登录");
    } else {
        DatabaseOpener connect(m_connection->db());
        m_dbError = connect.open(appPath() + user);
        // The shell's connection stays the one the log goes through while it is open.
        if (m_dbError.isEmpty() && !hasOpenMainConnection())
            setMainConnection(m_connection->db());
    }
}

ModulePage::~ModulePage() = default;

void ModulePage::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The check runs on the first show, when derived pages have added their content, and not
    // again, so no second stretch is added.
    if (m_layoutChecked)
        return;
    m_layoutChecked = true;
    // A page whose content does not take the height keeps it at the top, not in the middle.
    for (int i = 0; i < m_layout->count(); ++i) {
        // One stretching item already takes the spare height, so no filler is needed.
        if (m_layout->stretch(i) > 0)
            return;
    }
    m_layout->addStretch(1);
}

LoginInfo& ModulePage::session()
{
    return loginInfo();
}

void ModulePage::takeSessionChange(const QString& balance, const QString& password)
{
    // Goes through the virtual session(), so the record changed is that of the module owning the
    // page.
    LoginInfo& record = session();
    if (!balance.isEmpty())
        record.amount = Money::parseOr(balance, record.amount);
    if (!password.isEmpty())
        record.userPassword = password;
    sessionChanged();
}

void ModulePage::publishSessionChange()
{
    QWidget* main = window();
    // A page without a surrounding window, or in one lacking this method, has nobody to tell. The
    // signature must stay in Qt's normalised form and match the arguments below, or the lookup
    // fails and nothing is shared.
    if (!main || main == this || main->metaObject()->indexOfMethod("shareSessionChange(QString,QString,QObject*)") < 0)
        return;
    const LoginInfo& record = session();
    // A direct call, so the main window's method has finished when this returns. Passing this page
    // tells it who sent the change.
    QMetaObject::invokeMethod(main, "shareSessionChange", Qt::DirectConnection, Q_ARG(QString, record.amount.toText()),
        Q_ARG(QString, record.userPassword), Q_ARG(QObject*, this));
}
