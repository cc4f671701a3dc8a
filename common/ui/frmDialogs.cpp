/*
 * Puts a message to a person in a frameless dialog and returns the answer. ShowDialog builds the
 * dialog on the UI thread, lets Prepare fit it to the message, then either runs it or passes it to
 * the responder stored on the application. Inside the dialog the buttons, the close image and
 * Escape all end in finishWith; a close request that comes before it is ignored.
 */
#include "frmDialogs.h"
#include "uiThread.h"
#include "untWindowDrag.h"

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

QFont dialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")});
    font.setPointSize(9);
    return font;
}

struct KindLook {
    const char16_t* title;
    QStyle::StandardPixmap icon;
};

// Warning and any unknown kind take the default look.
KindLook lookOf(int kind)
{
    switch (kind) {
    case Ask:
        return {u"询问", QStyle::SP_MessageBoxQuestion};
    case Infor:
        return {u"温馨提示", QStyle::SP_MessageBoxInformation};
    case Error:
        return {u"错误", QStyle::SP_MessageBoxCritical};
    default:
        return {u"警告", QStyle::SP_MessageBoxWarning};
    }
}
} // namespace

TFormDialogs::TFormDialogs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FormDialogs"));
    setFont(dialogFont());
    setFixedSize(265, 127);
    setModal(true);
    // One-pixel green border around a white inside.
    setStyleSheet(QStringLiteral("#FormDialogs { background: white; border: 1px solid rgb(39,125,34); }"));

    RzPanel17 = new QFrame(this);
    RzPanel17->setObjectName(QStringLiteral("RzPanel17"));
    RzPanel17->setGeometry(0, 0, 265, 24);
    RzPanel17->setStyleSheet(QStringLiteral("background: rgb(39,125,34); color: white;"));
    new TWindowDragger(RzPanel17);
    RzLabelCaption = new QLabel(RzPanel17);
    RzLabelCaption->setObjectName(QStringLiteral("RzLabelCaption"));
    RzLabelCaption->move(9, 6);
    // Presses on the caption text fall through to the panel, which is the drag handle.
    RzLabelCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    ImageExit = new QPushButton(QStringLiteral("×"), RzPanel17);
    ImageExit->setObjectName(QStringLiteral("ImageExit"));
    ImageExit->setGeometry(239, 3, 20, 19);
    ImageExit->setFlat(true);
    ImageExit->setFocusPolicy(Qt::NoFocus);
    ImageExit->setToolTip(QStringLiteral("关闭"));

    RzPanel1 = new QFrame(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setGeometry(1, 24, 263, 102);
    ImageBmp = new QLabel(RzPanel1);
    ImageBmp->setObjectName(QStringLiteral("ImageBmp"));
    ImageBmp->setGeometry(10, 4, 53, 50);
    ImageBmp->setAlignment(Qt::AlignCenter);
    RzLabelInfo = new QLabel(RzPanel1);
    RzLabelInfo->setObjectName(QStringLiteral("RzLabelInfo"));
    RzLabelInfo->move(75, 26);
    // Markup in a message is shown as typed instead of being rendered.
    RzLabelInfo->setTextFormat(Qt::PlainText);
    RzLabelInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RzButtonYes = new QPushButton(QStringLiteral("确定"), RzPanel1);
    RzButtonYes->setObjectName(QStringLiteral("RzButtonYes"));
    RzButtonYes->setGeometry(102, 57, 70, 25);
    RzButtonYes->setDefault(true);
    RzButtonNo = new QPushButton(QStringLiteral("否 (&N)"), RzPanel1);
    RzButtonNo->setObjectName(QStringLiteral("RzButtonNo"));
    RzButtonNo->setGeometry(145, 57, 70, 25);
    RzButtonNo->hide();

    connect(RzButtonYes, &QPushButton::clicked, this, [this] { finishWith(kDialogYes); });
    connect(RzButtonNo, &QPushButton::clicked, this, [this] { finishWith(kDialogNo); });
    connect(ImageExit, &QPushButton::clicked, this, [this] { finishWith(kDialogNo); });

    // Alt+F4 must not close the dialog: an answer is always one of its buttons.
    auto* ignoreClose = new QAction(this);
    ignoreClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    addAction(ignoreClose);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &TFormDialogs::copyMessage);
    addAction(copy);
}

// Works from the positions set in the constructor and never puts them back, so call it once per
// dialog and before the dialog is shown.
void TFormDialogs::Prepare(const QString& message, int kind)
{
    m_message = message;
    RzLabelInfo->setText(message);
    RzLabelInfo->adjustSize();
    const int w = RzLabelInfo->fontMetrics().horizontalAdvance(message);
    const int a = w + 100;
    // A text 200 wide gives a = 300, so the dialog grows: a single button goes to 300 / 2 - 35 =
    // 115, which puts its centre at 150, and the close image goes to 275. A text up to 173 wide
    // keeps the 265 pixel layout.
    const bool wide = a > 273;
    if (wide) {
        RzButtonYes->move(a / 2 - 35, RzButtonYes->y());
        ImageExit->move(w + 75, ImageExit->y());
    }
    const KindLook look = lookOf(kind);
    RzLabelCaption->setText(QString::fromUtf16(look.title));
    RzLabelCaption->adjustSize();
    ImageBmp->setPixmap(style()->standardIcon(look.icon).pixmap(48, 48));
    if (kind == Ask) {
        RzButtonYes->setText(QStringLiteral("是 (&Y)"));
        if (wide) {
            // Two buttons of 70 with a gap of 20 take 160, so half of that goes left of the
            // middle: for a = 300 they start at 70 and 160 and end at 230.
            RzButtonYes->move(a / 2 - 80, RzButtonYes->y());
            RzButtonNo->move(RzButtonYes->x() + 90, RzButtonNo->y());
        } else {
            RzButtonYes->move(55, RzButtonYes->y());
        }
        RzButtonNo->show();
    }
    if (wide) {
        setFixedSize(a, height());
        RzPanel17->resize(a, RzPanel17->height());
        // Two less than the dialog, which leaves its one-pixel border visible on both sides.
        RzPanel1->resize(a - 2, RzPanel1->height());
    }
    // Comes after the resizing, since rect() must have its final size for the centring.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormDialogs::copyMessage()
{
    QGuiApplication::clipboard()->setText(m_message);
}

void TFormDialogs::finishWith(int result)
{
    // Set before done(), so a close event raised while that runs is accepted. It is never reset:
    // one dialog object gives one answer.
    m_finishing = true;
    done(result);
}

void TFormDialogs::closeEvent(QCloseEvent* event)
{
    if (!m_finishing)
        event->ignore();
}

void TFormDialogs::keyPressEvent(QKeyEvent* event)
{
    // Escape answers like the close image; nothing else closes the dialog.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own Escape would reject with 0, which is neither kDialogYes nor kDialogNo.
        finishWith(kDialogNo);
        return;
    }
    QDialog::keyPressEvent(event);
}

void SetDialogResponder(QObject* responder)
{
    // The property holds a plain pointer, so set nullptr before the responder is destroyed.
    // Without an application nothing is stored.
    if (qApp)
        qApp->setProperty(kResponderProperty, QVariant::fromValue(responder));
}

QObject* DialogResponder()
{
    if (!qApp)
        return nullptr;
    return qApp->property(kResponderProperty).value<QObject*>();
}

int ShowDialog(const QString& message, int kind)
{
    return RunOnUiThread([&]() -> int {
        TFormDialogs dialog(QApplication::activeWindow());
        dialog.Prepare(message, kind);
        if (QObject* responder = DialogResponder()) {
            // Stays the result when the responder has no matching answer method. The direct call
            // runs in this thread and returns before the dialog goes out of scope.
            int result = kDialogNo;
            QMetaObject::invokeMethod(responder, "answer", Qt::DirectConnection, Q_RETURN_ARG(int, result),
                                      Q_ARG(QDialog*, &dialog), Q_ARG(QString, message), Q_ARG(int, kind));
            return result;
        }
        return dialog.exec();
    });
}
