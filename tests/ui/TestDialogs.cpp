/*
 * Exercises the modal message dialog, the busy notice and the wheel guard on real widgets.
 * ScriptedDialogs takes the place of the user: a test either queues an answer with expect(), or
 * installs an inspector that receives the live dialog, acts on it and returns the answer that
 * showDialog() hands back. What was shown is recorded, so geometry and texts are compared after
 * the call. Two tests call in from a worker thread, and there the way the main thread waits
 * decides what is proved.
 */
#include "ScriptedDialogs.h"
#include "ui/MessageDialog.h"
#include "ui/BusyNotice.h"
#include "ui/ProgramLook.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QSpontaneKeyEvent>
#include <QThread>

namespace {
// Measures with the font of the dialog's own label, so the expected widths follow the fonts of the
// machine instead of being fixed pixel numbers.
int advance(const QString& text)
{
    MessageDialog probe;
    return probe.messageLabel->fontMetrics().horizontalAdvance(text);
}
} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void layout_data()
    {
        // The kinds are cast to int because QFETCH needs exactly the type the column was declared
        // with.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("expectWide");
        const QString shortText = QStringLiteral("保存成功");
        const QString longText = QStringLiteral("所选数据已经在群中存在，请重新选择需要加入群组的客户数据后再试一次");
        QTest::newRow("short warning") << shortText << int(Warning) << u"警告"_qs << false;
        QTest::newRow("short ask") << shortText << int(Ask) << u"询问"_qs << false;
        QTest::newRow("short infor") << shortText << int(Infor) << u"温馨提示"_qs << false;
        QTest::newRow("long error") << longText << int(Error) << u"错误"_qs << true;
        QTest::newRow("long ask") << longText << int(Ask) << u"询问"_qs << true;
    }
    void layout()
    {
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(bool, expectWide);
        ScriptedDialogs dialogs;
        dialogs.expect(kDialogYes);
        QCOMPARE(showDialog(message, kind), kDialogYes);
        const ShownDialog shown = dialogs.shown().value(0);
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.message, message);
        // The dialog grows once the text is wider than 173 pixels. A text of 200 gives a = 300,
        // hence a width of 300, Yes at 70 and No at 160, or a single button at 115. A text of 173
        // gives 273, which is not above the limit, so the fixed width of 265 applies.
        const int a = advance(message) + 100;
        const bool wide = a > 273;
        // Makes sure the row reaches the layout it was written for. Without this, a font that is
        // narrower or wider than expected would move a row to the other formula unnoticed.
        QCOMPARE(wide, expectWide);
        QCOMPARE(shown.width, wide ? a : 265);
        QCOMPARE(shown.noVisible, kind == Ask);
        if (kind == Ask) {
            QCOMPARE(shown.yesText, QStringLiteral("是 (&Y)"));
            QCOMPARE(shown.yesX, wide ? a / 2 - 80 : 55);
            QCOMPARE(shown.noX, wide ? shown.yesX + 90 : 145);
        } else {
            QCOMPARE(shown.yesText, QStringLiteral("确定"));
            QCOMPARE(shown.yesX, wide ? a / 2 - 35 : 102);
        }
    }

    void severalLinesFitTheDialog()
    {
        // As wide as the widest line, one line taller per further line, the buttons below.
        const QStringList lines {QStringLiteral("本次群发短信：3 个手机号码，共 4 条，"), QStringLiteral("单价：0.10，金额：0.40。"),
            QStringLiteral("其中最长的一条 79 个字，分 2 条："), QStringLiteral("确定要发送吗？")};
        ScriptedDialogs dialogs;
        dialogs.expect(kDialogYes);
        QCOMPARE(showDialog(lines.join(u'\n'), Ask), kDialogYes);
        const ShownDialog shown = dialogs.shown().value(0);
        int widest = 0;
        for (const QString& line : lines)
            widest = qMax(widest, advance(line));
        QCOMPARE(shown.width, widest + 100);
        MessageDialog probe;
        // Four lines add three line spacings to the 127 pixels of a dialog with one line.
        QCOMPARE(shown.height, 127 + 3 * probe.messageLabel->fontMetrics().lineSpacing());
        QCOMPARE(shown.yesX, (widest + 100) / 2 - 80);
    }

    void buttonsAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        // The close image must answer No for every kind, including those whose only button answers
        // Yes.
        for (int kind : {0, 1, 2, 3})
            QTest::addRow("close image, kind %d", kind) << kind << u"closeButton"_qs << kDialogNo;
        QTest::newRow("yes") << int(Ask) << u"yesButton"_qs << kDialogYes;
        QTest::newRow("no") << int(Ask) << u"noButton"_qs << kDialogNo;
        // The single OK button is the same yesButton object under another caption.
        QTest::newRow("ok") << int(Infor) << u"yesButton"_qs << kDialogYes;
    }
    void buttonsAnswer()
    {
        QFETCH(int, kind);
        QFETCH(QString, button);
        QFETCH(int, result);
        ScriptedDialogs dialogs;
        // Returning dialog->result() makes the answer come from the click itself, so a button that
        // is not connected would fail the comparison.
        dialogs.setInspector([&](QDialog* dialog) {
            dialog->show();
            QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
            return dialog->result();
        });
        QCOMPARE(showDialog(QStringLiteral("确认删除?"), kind), result);
    }

    void altF4DoesNotClose()
    {
        ScriptedDialogs dialogs;
        // The checks inside the inspector are kept in flags and verified after the call, because
        // QVERIFY returns without a value and so cannot stand in a lambda that returns an int.
        bool stillOpen = false;
        bool exposed = false;
        dialogs.setInspector([&](QDialog* dialog) {
            dialog->show();
            exposed = QTest::qWaitForWindowExposed(dialog);
            QTest::keyClick(dialog, Qt::Key_F4, Qt::AltModifier);
            dialog->close(); // what the window manager does on Alt+F4
            // Read before Return is pressed, since that key does close the dialog and gives the
            // Yes expected below.
            stillOpen = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Return);
            return dialog->result();
        });
        QCOMPARE(showDialog(QStringLiteral("不能用 Alt+F4 关闭"), Warning), kDialogYes);
        QVERIFY(exposed);
        QVERIFY(stillOpen);
    }

    void ctrlCCopiesMessage()
    {
        ScriptedDialogs dialogs;
        // Emptied first, so that text left on the clipboard by something else cannot satisfy the
        // comparison.
        QApplication::clipboard()->clear();
        dialogs.setInspector([&](QDialog* dialog) {
            dialog->show();
            (void)QTest::qWaitForWindowExposed(dialog);
            QTest::keyClick(dialog, Qt::Key_C, Qt::ControlModifier);
            return kDialogYes;
        });
        showDialog(QStringLiteral("错误代码 E-42"), Error);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("错误代码 E-42"));
    }

    void titleStripDragsTheDialog()
    {
        ScriptedDialogs dialogs;
        QPoint moved;
        QPoint before;
        dialogs.setInspector([&](QDialog* dialog) {
            dialog->show();
            (void)QTest::qWaitForWindowExposed(dialog);
            auto* strip = dialog->findChild<QFrame*>(QStringLiteral("titleBar"));
            // Only the difference to this starting position is compared, so it does not matter
            // where the window was placed.
            before = dialog->pos();
            QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(40, 10));
            QTest::mouseMove(strip, QPoint(70, 50));
            QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(70, 50));
            moved = dialog->pos() - before;
            return kDialogYes;
        });
        showDialog(QStringLiteral("拖动"), Infor);
        // The pointer goes from (40, 10) to (70, 50) within the strip, and the dialog must follow
        // by the same distance.
        QCOMPARE(moved, QPoint(30, 40));
    }

    void workerThreadWaitsForAnswer()
    {
        ScriptedDialogs dialogs;
        dialogs.expect(kDialogNo);
        int answer = 0;
        Qt::HANDLE shownOn = nullptr;
        // The inspector notes the thread it runs on. It must be the main thread, although
        // showDialog() is called from the worker.
        dialogs.setInspector([&](QDialog*) {
            shownOn = QThread::currentThreadId();
            return kDialogNo;
        });
        QThread* worker = QThread::create([&] { answer = showDialog(QStringLiteral("继续上传?"), Ask); });
        worker->start();
        // The main thread has to keep processing events here, because the dialog is shown on it
        // while the worker waits. A plain worker->wait() would block both threads. The answer is
        // read only after the worker has finished.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QCOMPARE(answer, kDialogNo);
        QCOMPARE(shownOn, QThread::currentThreadId());
    }

    void busyNotice()
    {
        BusyNotice* notice = showBusyNotice(QString());
        QVERIFY(notice->isVisible());
        QVERIFY(notice->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(notice->size(), QSize(352, 54));
        QCOMPARE(notice->text(), QString());
        updateBusyNotice(QStringLiteral("正在上传数据,请稍候...(100/250)"));
        QCOMPARE(notice->text(), QStringLiteral("正在上传数据,请稍候...(100/250)"));
        // Progress from a worker arrives without the worker waiting.
        QThread* worker = QThread::create([] { updateBusyNotice(QStringLiteral("(250/250)")); });
        worker->start();
        // Unlike QTRY, wait() processes no events on this thread. That the worker finishes anyway
        // proves that its update does not wait for the main thread; the text arrives once events
        // run again.
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(notice->text(), QStringLiteral("(250/250)"));
        // The QPointer turns null when the notice is destroyed, so closing must also delete it.
        // The check polls because the deletion may come with a later event.
        QPointer<BusyNotice> guard(notice);
        notice->close();
        QTRY_VERIFY(guard.isNull());
        updateBusyNotice(QStringLiteral("no notice left")); // must not touch a closed notice
        {
            // The notice of the guard lasts until the closing brace.
            BusyNoticeGuard scoped(QStringLiteral("正在登录..."));
        }
        // The guard gives no pointer to its notice, so leftovers are looked for by object name
        // among the top-level windows.
        auto visibleNotices = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += w->objectName() == u"busyNoticeWindow" && w->isVisible();
            return n;
        };
        QTRY_COMPARE(visibleNotices(), 0);
    }

    // Scrolling a form over its lists and fields moves the page and changes no value; the
    // focused list still takes the wheel.
    void wheelOnUnfocusedFieldsScrollsThePage()
    {
        WheelGuard guard;
        // Installed on the application, the filter sees the events of every widget, and it is in
        // place before the first field is built.
        qApp->installEventFilter(&guard);
        QScrollArea area;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* edit = new QLineEdit(content);
        auto* list = new QComboBox(content);
        list->addItems({QStringLiteral("请选择经营模式"), QStringLiteral("生产型"), QStringLiteral("贸易型")});
        auto* spin = new QSpinBox(content);
        auto* date = new QDateEdit(QDate(2020, 5, 1), content);
        column->addWidget(edit);
        column->addWidget(list);
        column->addWidget(spin);
        column->addWidget(date);
        // Makes the content far taller than the 200 pixel area, so that the scroll bar has room to
        // move.
        column->addSpacing(2000);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(240, 200);
        area.show();
        area.activateWindow();
        // Without an active window, setFocus() would not give hasFocus().
        QVERIFY(QTest::qWaitForWindowActive(&area));
        // A wheel would give them the focus first, and then the value would change.
        for (QWidget* field : std::initializer_list<QWidget*>{list, spin, date})
            QVERIFY2(!(field->focusPolicy() & 0x4), field->metaObject()->className());

        // Sends one notch downwards, 120 units in Qt's scale, to the centre of the widget.
        const auto turn = [](QWidget* under) {
            const QPoint at = under->rect().center();
            QWheelEvent wheel(at, under->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            // As from the mouse: the application gives focus by the wheel and passes it on.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            qApp->notify(under, &wheel); // sendEvent() would make it a programmatic one
        };
        edit->setFocus();
        QVERIFY(edit->hasFocus());
        turn(list);
        turn(spin);
        turn(date);
        // An unguarded turn downwards would have moved the list on to entry 1.
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(spin->value(), 0);
        QCOMPARE(date->date(), QDate(2020, 5, 1));
        QVERIFY(edit->hasFocus());
        QVERIFY(area.verticalScrollBar()->value() > 0);

        list->setFocus();
        QVERIFY(list->hasFocus());
        turn(list);
        // The same notch now changes the value, since the list has the focus.
        QCOMPARE(list->currentIndex(), 1);
        qApp->removeEventFilter(&guard);
    }
};

QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
