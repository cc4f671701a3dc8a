#pragma once
// The mail body editor: a tool bar (alignment, bold, italic, underline, font, size, text and
// background colour, link, picture, undo) over a rich-text area. Owners load a body file into
// it and save the document's body back as HTML.
#include <QFrame>

class MailTextEdit;
class QComboBox;
class QFontComboBox;
class QPushButton;
class QColor;

class MailEditorPanel : public QFrame {
    Q_OBJECT
public:
    explicit MailEditorPanel(QWidget* parent = nullptr);

    // Loads the HTML file (an empty page when the path is empty or the file is missing).
    void loadDocument(const QString& path, bool editable);
    void setHtml(const QString& html);
    // The document as a complete HTML page (UTF-8, pictures inside).
    QString html() const;
    // Writes html() to the file; false when it cannot be written.
    bool saveDocument(const QString& path, QString* error = nullptr) const;
    bool isEmpty() const;

    // HTML font size 1..7 of a size-list entry ("10" and unknown entries: 2).
    static int htmlFontSize(const QString& entry);
    // Point size of an HTML font size.
    static int pointSizeOfHtmlSize(int htmlSize);

    // Applied to the selection (tests and key bindings use them too).
    void applyFontSize(const QString& entry);
    void applyTextColor(const QColor& color);
    void applyBackground(const QColor& color);
    void applyLink(const QString& url);
    bool insertPictureFile(const QString& path);

    QFrame* toolBar;
    QPushButton* alignLeftButton;
    QPushButton* alignCenterButton;
    QPushButton* alignRightButton;
    QPushButton* boldButton;
    QPushButton* italicButton;
    QPushButton* underlineButton;
    QFontComboBox* fontBox;
    QComboBox* sizeBox;
    QPushButton* textColorButton;
    QPushButton* backgroundButton;
    QPushButton* linkButton;
    QPushButton* pictureButton;
    QPushButton* undoButton;
    MailTextEdit* editor;

private slots:
    void chooseTextColor();
    void chooseBackground();
    void askLink();
    void choosePicture();
    void showCurrentFormat();

private:
    void mergeFormat(const class QTextCharFormat& format);
    QString m_background;
};
