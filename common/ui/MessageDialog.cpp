/*
 * Builds the fixed-layout message dialog and shows it for the whole program. showDialog moves to
 * the UI thread, closes busy notices, creates a new dialog, lets prepare fit it to the text and
 * kind, then runs it or passes it to a responder. The buttons, the close image and Escape all end
 * in finishWith, which sets the flag closeEvent checks. The responder is shared through a property
 * of qApp.
 */
#include "MessageDialog.h"
#include "BusyNotice.h"
#include "UiThread.h"
#include "WindowDragger.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {
constexpr char kResponderProperty[] = "qmDialogResponder";

// The program's font (the desktop's UI font) at the dialog's size.
QFont dialogFont()
{
    QFont font = QApplication::font();
    font.setPointSize(9);
    return font;
}

struct KindLook {
    // Points at a string literal, which lives as long as the program, so a KindLook can be
    // returned by value.
    const char16_t* title;
    QStyle::StandardPixmap icon;
};

KindLook lookOf(int kind)
{
    switch (kind) {
    case Ask:
        return {u"询问", QStyle::SP_MessageBoxQuestion};
    case Infor:
        return {u"温馨提示", QStyle::SP_MessageBoxInformation};
    case Error:
        return {u"错误", QStyle::SP_MessageBoxCritical};
    // An unknown kind is shown as a warning rather than refused.
    default:
        return {u"警告", QStyle::SP_MessageBoxWarning};
    }
}
} // namespace

MessageDialog::MessageDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("messageDialog"));
    setFont(dialogFont());
    setFixedSize(265, 127);
    setModal(true);
    // One-pixel green border around a white inside.
    setStyleSheet(QStringLiteral("#messageDialog { background: white; border: 1px solid rgb(39,125,34); }"));

    titleBar = new QFrame(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setGeometry(0, 0, 265, 24);
    titleBar->setStyleSheet(QStringLiteral("background: rgb(39,125,34); color: white;"));
    new WindowDragger(titleBar);
    titleLabel = new QLabel(titleBar);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->move(9, 6);
    // Lets mouse presses on the title text through to the bar beneath, to which the dragger is
    // attached.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    closeButton = new QPushButton(QStringLiteral("×"), titleBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setGeometry(239, 3, 20, 19);
    closeButton->setFlat(true);
    // Keeps the keyboard focus among the answer buttons and the selectable text.
    closeButton->setFocusPolicy(Qt::NoFocus);
    closeButton->setToolTip(QStringLiteral("关闭"));

    bodyPanel = new QFrame(this);
    bodyPanel->setObjectName(QStringLiteral("bodyPanel"));
    bodyPanel->setGeometry(1, 24, 263, 102);
    iconLabel = new QLabel(bodyPanel);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setGeometry(10, 4, 53, 50);
    iconLabel->setAlignment(Qt::AlignCenter);
    messageLabel = new QLabel(bodyPanel);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->move(75, 26);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    yesButton = new QPushButton(QStringLiteral("确定"), bodyPanel);
    yesButton->setObjectName(QStringLiteral("yesButton"));
    yesButton->setGeometry(102, 57, 70, 25);
    // As the default button it is what QDialog presses on Enter, for a question as well.
    yesButton->setDefault(true);
    noButton = new QPushButton(QStringLiteral("否 (&N)"), bodyPanel);
    noButton->setObjectName(QStringLiteral("noButton"));
    noButton->setGeometry(145, 57, 70, 25);
    // Stays hidden except for the kind Ask; prepare shows it then.
    noButton->hide();

    connect(yesButton, &QPushButton::clicked, this, [this] { finishWith(kDialogYes); });
    connect(noButton, &QPushButton::clicked, this, [this] { finishWith(kDialogNo); });
    connect(closeButton, &QPushButton::clicked, this, [this] { finishWith(kDialogNo); });

    // Alt+F4 must not close the dialog: an answer is always one of its buttons.
    auto* ignoreClose = new QAction(this);
    // The action has no handler; it exists to take the shortcut before the window system's close
    // does.
    ignoreClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    addAction(ignoreClose);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &MessageDialog::copyMessage);
    addAction(copy);
}

// Expects a freshly built dialog: it moves and enlarges widgets from their constructor positions
// and does not hide the second button again. The order matters, as height is settled first, then
// width, then the position on the screen.
void MessageDialog::prepare(const QString& message, int kind)
{
    m_message = message;
    messageLabel->setText(message);
    messageLabel->adjustSize();
    // A message of several lines is as wide as its widest line, and each further line makes
    // the dialog taller, the buttons below the text.
    const QStringList lines = message.split(u'\n');
    int w = 0;
    for (const QString& line : lines)
        w = qMax(w, messageLabel->fontMetrics().horizontalAdvance(line));
    // Height beyond the first line: three lines at a spacing of 15 give 2 * 15 = 30, a single line
    // gives 0.
    const int extra = int(lines.size() - 1) * messageLabel->fontMetrics().lineSpacing();
    if (extra > 0) {
        messageLabel->move(messageLabel->x(), 12);
        setFixedSize(width(), 127 + extra);
        bodyPanel->resize(bodyPanel->width(), 102 + extra);
        // The text moved up by 14, from 26 to 12, so the buttons go down by that much less than
        // the added height. With 30 extra they land at 57 + 30 - 14 = 73.
        yesButton->move(yesButton->x(), 57 + extra - 14);
        noButton->move(noButton->x(), yesButton->y());
    }
    // Room for the text plus 100 for icon and margins. The dialog widens once the text exceeds 173
    // pixels; at 173 the label, starting at 75, ends at 248 and still fits in 265.
    const int a = w + 100;
    const bool wide = a > 273;
    if (wide) {
        // Centres the 70-pixel button: a text of 300 gives a = 400 and x = 165, so it spans 165 to
        // 235. The close image goes to 375, 25 short of the right edge.
        yesButton->move(a / 2 - 35, yesButton->y());
        closeButton->move(w + 75, closeButton->y());
    }
    const KindLook look = lookOf(kind);
    titleLabel->setText(QString::fromUtf16(look.title));
    titleLabel->adjustSize();
    iconLabel->setPixmap(style()->standardIcon(look.icon).pixmap(48, 48));
    if (kind == Ask) {
        yesButton->setText(QStringLiteral("是 (&Y)"));
        if (wide) {
            // Centres the pair, two buttons of 70 with a gap of 20. For a = 400 they start at 120
            // and 210 and end at 280, with 200 in the middle.
            yesButton->move(a / 2 - 80, yesButton->y());
            noButton->move(yesButton->x() + 90, noButton->y());
        } else {
            // Leaves the same gap of 20 before the second button, which stays at 145.
            yesButton->move(55, yesButton->y());
        }
        noButton->show();
    }
    if (wide) {
        // Applied after the height was set, so height() already includes the extra lines. The
        // panel is 2 narrower to leave the border visible on both sides.
        setFixedSize(a, height());
        titleBar->resize(a, titleBar->height());
        bodyPanel->resize(a - 2, bodyPanel->height());
    }
    // Has to come last, because rect() must already have the final size for the dialog to be
    // centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MessageDialog::copyMessage()
{
    QGuiApplication::clipboard()->setText(m_message);
}

void MessageDialog::finishWith(int result)
{
    // Set before done(), so that a close event raised on the way out is accepted instead of
    // ignored.
    m_finishing = true;
    done(result);
}

void MessageDialog::closeEvent(QCloseEvent* event)
{
    if (!m_finishing)
        event->ignore();
}

void MessageDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape answers like the close image; nothing else closes the dialog.
    if (event->key() == Qt::Key_Escape) {
        finishWith(kDialogNo);
        return;
    }
    QDialog::keyPressEvent(event);
}

void setDialogResponder(QObject* responder)
{
    if (qApp)
        qApp->setProperty(kResponderProperty, QVariant::fromValue(responder));
}

QObject* dialogResponder()
{
    if (!qApp)
        return nullptr;
    return qApp->property(kResponderProperty).value<QObject*>();
}

int showDialog(const QString& message, int kind)
{
    // Capturing by reference works because the caller waits for the returned answer, which keeps
    // message and kind alive.
    return runOnUiThread([&]() -> int {
        // A notice that stays on top would hide the dialog it leads to.
        closeBusyNotices();
        // Owned by the modal window in front (a login window not yet activated included).
        QWidget* owner = QApplication::activeModalWidget();
        MessageDialog dialog(owner ? owner : QApplication::activeWindow());
        dialog.prepare(message, kind);
        if (QObject* responder = dialogResponder()) {
            // The value returned if the call fails, for instance when the responder has no
            // matching answer method. A broken responder therefore never confirms a question.
            int result = kDialogNo;
            QMetaObject::invokeMethod(responder, "answer", Qt::DirectConnection, Q_RETURN_ARG(int, result),
                                      Q_ARG(QDialog*, &dialog), Q_ARG(QString, message), Q_ARG(int, kind));
            return result;
        }
        return dialog.exec();
    });
}
