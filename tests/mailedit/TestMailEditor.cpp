// The mail body editor: formatting reaches the saved HTML, pictures travel inside the body and
// come back when it is loaded again, undo takes a step back.
#include "MailEditorPanel.h"
#include "MailTextEdit.h"

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

class TestMailEditor : public QObject {
    Q_OBJECT
private slots:
    void fontSizes_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("size");
        // HTML font sizes run from 1 to 7, so this row and the one for 36 pin both ends of the
        // scale.
        QTest::newRow("8") << "8" << 1;
        QTest::newRow("10") << "10" << 2;
        QTest::newRow("36") << "36" << 7;
        // An entry without a size of its own still gives a usable one, here the same 2 as for 10.
        QTest::newRow("unknown") << "11" << 2;
    }
    void fontSizes()
    {
        QFETCH(QString, entry);
        QFETCH(int, size);
        QCOMPARE(MailEditorPanel::htmlFontSize(entry), size);
    }

    void formattingSavedAndLoaded()
    {
        QTemporaryDir dir;
        // Unequal sides and three different colour values make swapped dimensions or channels
        // visible after the round trip. PNG loses nothing, so the pixel can be compared exactly.
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        const QString picture = dir.filePath(QStringLiteral("logo.png"));
        QVERIFY(image.save(picture));

        MailEditorPanel panel;
        panel.editor->setPlainText(QStringLiteral("新品上市 welcome"));
        // The formatting calls that follow work on this selection.
        panel.editor->selectAll();
        panel.boldButton->click();
        panel.applyFontSize(QStringLiteral("24"));
        panel.applyTextColor(QColor(255, 0, 0));
        panel.applyBackground(QColor(0xff, 0xee, 0xcc));
        panel.alignCenterButton->click();
        // textCursor() returns a copy, so the moved cursor has to be set back. Moving to the end
        // also drops the selection, which keeps the link and the picture from acting on the whole
        // text.
        QTextCursor cursor = panel.editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        panel.editor->setTextCursor(cursor);
        panel.applyLink(QStringLiteral("http://example.cn/a?b=1&c=2"));
        QVERIFY(panel.insertPictureFile(picture));
        // A picture that cannot be read is reported by the return value.
        QVERIFY(!panel.insertPictureFile(dir.filePath(QStringLiteral("missing.png"))));

        const QString html = panel.html();
        QVERIFY(html.contains(QStringLiteral("font-weight:700")));
        QVERIFY(html.contains(QStringLiteral("font-size:24pt")));
        QVERIFY(html.contains(QStringLiteral("#ff0000")));
        QVERIFY(html.contains(QStringLiteral("bgcolor=\"#ffeecc\"")));
        // The ampersand typed in the link must be escaped inside the attribute.
        QVERIFY(html.contains(QStringLiteral("href=\"http://example.cn/a?b=1&amp;c=2\"")));
        QVERIFY(html.contains(QStringLiteral("src=\"data:image/png;base64,")));

        const QString file = dir.filePath(QStringLiteral("body.html"));
        QVERIFY(panel.saveDocument(file));
        MailEditorPanel again;
        // With false the page is for reading only: the editor refuses input and the toolbar is
        // disabled.
        again.loadDocument(file, false);
        QVERIFY(again.editor->isReadOnly());
        QVERIFY(!again.toolBar->isEnabled());
        QVERIFY(again.editor->toPlainText().startsWith(QStringLiteral("新品上市 welcome")));
        // The picture comes back from the body itself.
        QTextBlock block = again.editor->document()->lastBlock();
        QString name;
        // A picture is a fragment with an image format, and its name is the source it is looked up
        // by. It was inserted at the end, so the last block holds it.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                name = it.fragment().charFormat().toImageFormat().name();
        }
        QVERIFY(name.startsWith(QStringLiteral("data:image/png")));
        // The document's resource is asked for under that same name, which shows that the image
        // was decoded and not merely named.
        const QImage loaded =
            again.editor->document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
        QCOMPARE(loaded.size(), QSize(3, 2));
        QCOMPARE(loaded.pixelColor(1, 1), QColor(10, 200, 30));

        // A missing file gives an empty page that can be typed into.
        MailEditorPanel blank;
        blank.loadDocument(dir.filePath(QStringLiteral("nothing.html")), true);
        QVERIFY(blank.isEmpty());
        // Typed as key presses, since setting the text from code would work in a read-only editor
        // too.
        QTest::keyClicks(blank.editor, QStringLiteral("hi"));
        QCOMPARE(blank.editor->toPlainText(), QStringLiteral("hi"));
    }

    void undoStepsBack()
    {
        MailEditorPanel panel;
        panel.editor->setPlainText(QStringLiteral("abc"));
        // Leaves no earlier step, so that the bold is the only thing undo can take back.
        panel.editor->document()->clearUndoRedoStacks();
        panel.editor->selectAll();
        panel.boldButton->click();
        QVERIFY(panel.html().contains(QStringLiteral("font-weight:700")));
        panel.undoButton->click();
        QVERIFY(!panel.html().contains(QStringLiteral("font-weight:700")));
        // Undo removed the format alone; the text set before it must stay.
        QCOMPARE(panel.editor->toPlainText(), QStringLiteral("abc"));
    }
};

QTEST_MAIN(TestMailEditor)
#include "TestMailEditor.moc"
