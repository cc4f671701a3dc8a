/*
 * Builds the mail body editor and turns tool clicks into changes of one rich-text document.
 * Character tools each fill a format with only the property they change and merge it, so the other
 * properties of the text survive. The dialog slots only ask the user and pass the answer to the
 * matching apply or insert method, which can also be called directly. In the other direction, the
 * editor's format signal sets the bold, italic and underline buttons. The page background lives in
 * the document's root frame, with its colour name kept in a member for the colour dialog.
 */
#include "MailEditorPanel.h"
#include "ui/ProgramLook.h"
#include "MailTextEdit.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>

namespace {
QPushButton* toolButton(QWidget* parent, const QString& name, const QString& caption, bool checkable = false)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setCheckable(checkable);
    button->setFocusPolicy(Qt::NoFocus); // the selection stays in the text
    // The row of thirteen tools may shrink to its captions: at the style's 80-pixel minimum it
    // made the main window wider than a 1280-pixel screen.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(caption) + 12);
    // A push button's usual horizontal policy keeps it at least as wide as its size hint;
    // Preferred lets it shrink to the minimum set above.
    button->setSizePolicy(QSizePolicy::Preferred, button->sizePolicy().verticalPolicy());
    return button;
}
} // namespace

MailEditorPanel::MailEditorPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("MailEditorPanel"));
    toolBar = new QFrame(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    auto* tools = new QHBoxLayout(toolBar);
    tools->setContentsMargins(2, 2, 2, 2);
    tools->setSpacing(2);
    alignLeftButton = toolButton(toolBar, QStringLiteral("alignLeftButton"), QStringLiteral("左对齐"));
    alignCenterButton = toolButton(toolBar, QStringLiteral("alignCenterButton"), QStringLiteral("居中"));
    alignRightButton = toolButton(toolBar, QStringLiteral("alignRightButton"), QStringLiteral("右对齐"));
    boldButton = toolButton(toolBar, QStringLiteral("boldButton"), QStringLiteral("粗体"), true);
    italicButton = toolButton(toolBar, QStringLiteral("italicButton"), QStringLiteral("斜体"), true);
    underlineButton = toolButton(toolBar, QStringLiteral("underlineButton"), QStringLiteral("下划线"), true);
    fontBox = new QFontComboBox(toolBar);
    fontBox->setObjectName(QStringLiteral("fontBox"));
    // The face the editor really draws with (a Windows face a mail names is drawn with it too).
    // A list, not a text field: a long family name is shown from its start, cut at the end.
    fontBox->setEditable(false);
    // Set before currentFontChanged is connected below: the handler formats text through the
    // editor, which does not exist yet at this point.
    fontBox->setCurrentFont(QFont(programFontFamily()));
    fontBox->setToolTip(fontBox->currentFont().family());
    // The width follows the eight characters set below and not the longest family name installed.
    fontBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fontBox->setMinimumContentsLength(8);
    sizeBox = new QComboBox(toolBar);
    sizeBox->setObjectName(QStringLiteral("sizeBox"));
    // These entries must match the list in htmlFontSize; one missing there would be applied as
    // size 2, 10 points.
    sizeBox->addItems({QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"),
        QStringLiteral("18"), QStringLiteral("24"), QStringLiteral("36")});
    sizeBox->setCurrentText(QStringLiteral("10"));
    textColorButton = toolButton(toolBar, QStringLiteral("textColorButton"), QStringLiteral("字体颜色"));
    backgroundButton = toolButton(toolBar, QStringLiteral("backgroundButton"), QStringLiteral("背景色"));
    linkButton = toolButton(toolBar, QStringLiteral("linkButton"), QStringLiteral("超链接"));
    pictureButton = toolButton(toolBar, QStringLiteral("pictureButton"), QStringLiteral("插入图片"));
    undoButton = toolButton(toolBar, QStringLiteral("undoButton"), QStringLiteral("撤销"));
    // The order of this list is the order on the bar.
    for (QWidget* w : std::initializer_list<QWidget*> {alignLeftButton, alignCenterButton, alignRightButton, boldButton,
             italicButton, underlineButton, fontBox, sizeBox, textColorButton, backgroundButton, linkButton,
             pictureButton, undoButton})
        tools->addWidget(w);
    tools->addStretch();

    editor = new MailTextEdit(this);
    editor->setObjectName(QStringLiteral("editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(editor, 1);

    // AlignAbsolute keeps left and right literal; without it they swap in right-to-left
    // paragraphs.
    connect(alignLeftButton, &QPushButton::clicked, this, [this] { editor->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); });
    connect(alignCenterButton, &QPushButton::clicked, this, [this] { editor->setAlignment(Qt::AlignHCenter); });
    connect(alignRightButton, &QPushButton::clicked, this, [this] { editor->setAlignment(Qt::AlignRight | Qt::AlignAbsolute); });
    // The button is checkable, so clicked carries its new state: pressing it on bold text brings
    // false and sets the normal weight.
    connect(boldButton, &QPushButton::clicked, this, [this](bool on) {
        QTextCharFormat format;
        format.setFontWeight(on ? QFont::Bold : QFont::Normal);
        mergeFormat(format);
    });
    connect(italicButton, &QPushButton::clicked, this, [this](bool on) {
        QTextCharFormat format;
        format.setFontItalic(on);
        mergeFormat(format);
    });
    connect(underlineButton, &QPushButton::clicked, this, [this](bool on) {
        QTextCharFormat format;
        format.setFontUnderline(on);
        mergeFormat(format);
    });
    connect(fontBox, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        fontBox->setToolTip(font.family());
        QTextCharFormat format;
        format.setFontFamilies({font.family()});
        mergeFormat(format);
    });
    // textActivated fires only on the user's choice, and also when the same entry is picked again,
    // so one size can be applied to several selections in turn.
    connect(sizeBox, &QComboBox::textActivated, this, &MailEditorPanel::applyFontSize);
    connect(textColorButton, &QPushButton::clicked, this, &MailEditorPanel::chooseTextColor);
    connect(backgroundButton, &QPushButton::clicked, this, &MailEditorPanel::chooseBackground);
    connect(linkButton, &QPushButton::clicked, this, &MailEditorPanel::askLink);
    connect(pictureButton, &QPushButton::clicked, this, &MailEditorPanel::choosePicture);
    connect(undoButton, &QPushButton::clicked, editor, &QTextEdit::undo);
    connect(editor, &QTextEdit::currentCharFormatChanged, this, &MailEditorPanel::showCurrentFormat);
    // Starts with an empty, editable page. This comes last because it uses both the editor and the
    // tool bar.
    loadDocument(QString(), true);
}

// A file that cannot be opened leaves the text empty and reports nothing; the previous document is
// replaced either way.
void MailEditorPanel::loadDocument(const QString& path, bool editable)
{
    QString html;
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            html = QString::fromUtf8(file.readAll());
    }
    setHtml(html);
    // Read-only mode stops typing, but the tools change the document from code, so the bar is
    // switched off with it.
    editor->setReadOnly(!editable);
    toolBar->setEnabled(editable);
}

void MailEditorPanel::setHtml(const QString& html)
{
    // Cleared first, so that a page without a background does not inherit the colour of the one
    // before.
    m_background.clear();
    if (html.isEmpty())
        editor->clear();
    else
        editor->setHtml(html);
    // Undo must not lead back past the load into the previous content.
    editor->document()->clearUndoRedoStacks();
    // The root frame is where applyBackground puts the colour, so a loaded page and a colour
    // chosen here are read from the same place.
    const QBrush background = editor->document()->rootFrame()->frameFormat().background();
    if (background.style() != Qt::NoBrush)
        m_background = background.color().name();
}

QString MailEditorPanel::html() const
{
    return editor->document()->toHtml();
}

// Writes through a temporary file that replaces the target only on commit, so a failed save leaves
// an existing file as it was.
bool MailEditorPanel::saveDocument(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(html().toUtf8());
    file.write("\r\n");
    // The results of the writes above need no test of their own: QSaveFile remembers a write error
    // and commit then fails.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool MailEditorPanel::isEmpty() const
{
    return editor->document()->isEmpty();
}

int MailEditorPanel::htmlFontSize(const QString& entry)
{
    static const QStringList entries = {QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12"),
        QStringLiteral("14"), QStringLiteral("18"), QStringLiteral("24"), QStringLiteral("36")};
    // The position in the list plus one is the HTML size: "14" is at index 3 and gives 4, while
    // "11" is not found and gives 2.
    const qsizetype index = entries.indexOf(entry);
    return index < 0 ? 2 : int(index) + 1;
}

int MailEditorPanel::pointSizeOfHtmlSize(int htmlSize)
{
    static const int points[] = {8, 10, 12, 14, 18, 24, 36};
    // Out-of-range sizes are clamped before indexing: 0 counts as 1 and gives 8 points, 9 counts
    // as 7 and gives 36.
    return points[qBound(1, htmlSize, 7) - 1];
}

void MailEditorPanel::applyFontSize(const QString& entry)
{
    QTextCharFormat format;
    // Goes through the HTML size, so only the seven listed point sizes can result: "24" gives 6
    // and then 24 points, "11" gives 2 and then 10 points.
    format.setFontPointSize(pointSizeOfHtmlSize(htmlFontSize(entry)));
    mergeFormat(format);
}

void MailEditorPanel::applyTextColor(const QColor& color)
{
    // The colour dialog returns an invalid colour when cancelled, so cancelling changes nothing.
    if (!color.isValid())
        return;
    QTextCharFormat format;
    format.setForeground(color);
    mergeFormat(format);
}

void MailEditorPanel::applyBackground(const QColor& color)
{
    if (!color.isValid())
        return;
    // Works on a copy of the root frame's format, so its margins and other settings stay. The
    // colour covers the whole page, whatever is selected.
    QTextFrameFormat format = editor->document()->rootFrame()->frameFormat();
    format.setBackground(color);
    editor->document()->rootFrame()->setFrameFormat(format);
    m_background = color.name();
}

// Links the selected text, or inserts the address itself as linked text when nothing is selected.
// A blank address changes nothing and does not remove an existing link.
void MailEditorPanel::applyLink(const QString& url)
{
    const QString target = url.trimmed();
    if (target.isEmpty())
        return;
    QTextCursor cursor = editor->textCursor();
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(target);
    // Link colour and underline are stored as ordinary character formatting next to the anchor.
    format.setForeground(QColor(0, 0, 238));
    format.setFontUnderline(true);
    if (!cursor.hasSelection())
        cursor.insertText(target, format);
    else
        cursor.mergeCharFormat(format);
    // textCursor() handed out a copy; setting it back moves the visible cursor to where the edit
    // left it.
    editor->setTextCursor(cursor);
}

bool MailEditorPanel::insertPictureFile(const QString& path)
{
    return editor->insertPicture(path);
}

void MailEditorPanel::chooseTextColor()
{
    applyTextColor(QColorDialog::getColor(editor->textColor(), this, QStringLiteral("字体颜色")));
}

void MailEditorPanel::chooseBackground()
{
    // Without a known background the dialog starts from white.
    applyBackground(QColorDialog::getColor(QColor(m_background.isEmpty() ? QStringLiteral("#ffffff") : m_background), this,
        QStringLiteral("背景色")));
}

void MailEditorPanel::askLink()
{
    // Inside an existing link the dialog opens with its address, ready for editing.
    const QString current = editor->textCursor().charFormat().anchorHref();
    bool ok = false;
    const QString url = QInputDialog::getText(this, QStringLiteral("超链接"), QStringLiteral("URL:"), QLineEdit::Normal,
        current.isEmpty() ? QStringLiteral("http://") : current, &ok);
    if (ok)
        applyLink(url);
}

void MailEditorPanel::choosePicture()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("插入图片"), QString(),
        QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp)"));
    if (!path.isEmpty())
        insertPictureFile(path);
}

void MailEditorPanel::showCurrentFormat()
{
    const QTextCharFormat format = editor->currentCharFormat();
    // setChecked does not emit clicked, so updating the buttons here does not run their handlers
    // and change the text again.
    boldButton->setChecked(format.fontWeight() >= QFont::Bold);
    italicButton->setChecked(format.fontItalic());
    underlineButton->setChecked(format.fontUnderline());
}

void MailEditorPanel::mergeFormat(const QTextCharFormat& format)
{
    // One step for undo: the selection, or the format typing continues with.
    editor->mergeCurrentCharFormat(format);
    // The font and size lists take the focus when used; giving it back lets the user go on typing.
    editor->setFocus();
}
