/*
 * Creates or edits prepared mails, text messages and faxes in three dialogs that share one base.
 * The base owns the subject, the buttons and the course of saving; each subclass inserts its body
 * with addBody() and stores its data in saveMessage(). An empty id at construction means a new
 * message. save() closes the dialog only when saveMessage() returns true, so refused input, a
 * failed write or a database error leaves the user's text on screen.
 */
#include "PreparedMessageDialogs.h"

#include "MailEditorPanel.h"
#include "PreparedMessages.h"
#include "ui/MessageDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Compared with smsByteLength(), so it limits bytes and not characters.
constexpr int kSmsBytes = 255;
}

PreparedMessageDialog::PreparedMessageDialog(const QSqlDatabase& db, const QString& id, const QString& title,
                                             const QString& subjectCaption, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_id(id)
    , m_editing(!id.isEmpty())
{
    setWindowTitle(title);
    m_layout = new QVBoxLayout(this);
    auto* subjectRow = new QFormLayout;
    subjectEdit = new QLineEdit(this);
    subjectEdit->setObjectName(QStringLiteral("subjectEdit"));
    subjectRow->addRow(subjectCaption, subjectEdit);
    m_layout->addLayout(subjectRow);
    auto* buttons = new QHBoxLayout;
    saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    // Buttons in a QDialog are auto-default, so without this Enter in the subject line could press
    // one of them.
    saveButton->setAutoDefault(false);
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    m_layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &PreparedMessageDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The button row is the last layout item, so the body goes in just before it: with the subject and
// buttons present, count() is 2 and the body gets index 1.
void PreparedMessageDialog::addBody(QWidget* body, int stretch)
{
    m_layout->insertWidget(m_layout->count() - 1, body, stretch);
}

// saveMessage() reports refused input itself and returns false, so no further message is needed
// here for that case.
void PreparedMessageDialog::save()
{
    bool changed = false;
    try {
        changed = saveMessage();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    // No row changed (the message is gone): the dialog stays open.
    if (!changed)
        return;
    // Set only after a successful save; from then on the message counts as existing, under the
    // m_id that saveMessage() stored.
    m_editing = true;
    m_saved = true;
    showDialog(QStringLiteral("保存成功"), Infor);
    accept();
}

PreparedMailDialog::PreparedMailDialog(const QSqlDatabase& db, const QString& id, QWidget* parent)
    : PreparedMessageDialog(db, id, QStringLiteral("编辑邮件"), QStringLiteral("邮件主题"), parent)
{
    setObjectName(QStringLiteral("PreparedMailDialog"));
    resize(760, 560);
    editor = new MailEditorPanel(this);
    editor->setObjectName(QStringLiteral("editor"));
    addBody(editor);
    if (m_editing) {
        try {
            const PreparedMessage stored = readPreparedMessage(db, PreparedKind::Mail, id);
            m_filePath = stored.filePath;
            subjectEdit->setText(stored.subject);
        } catch (const DbError& e) {
            showDialog(e.message(), Error);
        }
    }
    // If the body file is gone, the editor gets an empty path, but m_filePath is kept, so saving
    // writes the body to the recorded place again.
    editor->loadDocument(QFileInfo::exists(m_filePath) ? m_filePath : QString(), true);
}

// Here a missing file path marks a new mail, not m_editing. The new id and path stay in local
// variables until both the file and the record are stored.
bool PreparedMailDialog::saveMessage()
{
    const bool fresh = m_filePath.isEmpty();
    QString id = m_id;
    QString path = m_filePath;
    if (fresh) {
        id = nextPreparedId(m_db, PreparedKind::Mail);
        path = preparedMailPath(id);
    }
    QString error;
    // The body is written before the record, so a record is not stored for a body that failed to
    // save. The editor's own error text is preferred, with a general message and the path as
    // fallback.
    if (!editor->saveDocument(path, &error)) {
        showDialog(error.isEmpty() ? QStringLiteral("无法保存邮件内容：") + path : error, Error);
        return false;
    }
    PreparedMessage message;
    message.subject = subjectEdit->text();
    message.filePath = path;
    // A new mail whose record failed keeps no key: the next save starts again.
    if (!storePreparedMessage(m_db, PreparedKind::Mail, !fresh, id, message))
        return false;
    m_id = id;
    m_filePath = path;
    return true;
}

PreparedSmsDialog::PreparedSmsDialog(const QSqlDatabase& db, const QString& id, QWidget* parent)
    : PreparedMessageDialog(db, id, QStringLiteral("编辑短信"), QStringLiteral("短信主题"), parent)
{
    setObjectName(QStringLiteral("PreparedSmsDialog"));
    resize(460, 300);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("短信内容"), body));
    contentEdit = new QPlainTextEdit(body);
    contentEdit->setObjectName(QStringLiteral("contentEdit"));
    layout->addWidget(contentEdit, 1);
    wordCountLabel = new QLabel(QStringLiteral("您还可以输入 255 个字"), body);
    wordCountLabel->setObjectName(QStringLiteral("wordCountLabel"));
    layout->addWidget(wordCountLabel);
    addBody(body);
    if (m_editing) {
        try {
            const PreparedMessage stored = readPreparedMessage(db, PreparedKind::Sms, id);
            subjectEdit->setText(stored.subject);
            contentEdit->setPlainText(stored.content);
        } catch (const DbError& e) {
            showDialog(e.message(), Error);
        }
    }
    // Connected after the stored text is set, followed by one direct call, so the label is right
    // from the start and an overlong stored text is cut too.
    connect(contentEdit, &QPlainTextEdit::textChanged, this, &PreparedSmsDialog::countWords);
    countWords();
}

// Runs on each text change. It first enforces the limit and then shows what is left: 55 bytes used
// gives 200.
void PreparedSmsDialog::countWords()
{
    QString text = contentEdit->toPlainText();
    if (smsByteLength(text) > kSmsBytes) {
        // Typing past the limit is refused: the text is cut back to what fits.
        while (!text.isEmpty() && smsByteLength(text) > kSmsBytes)
            text.chop(1);
        // setPlainText() emits textChanged, which would call this method again from within itself.
        const QSignalBlocker block(contentEdit);
        contentEdit->setPlainText(text);
        // setPlainText() puts the cursor at the start, so without this further typing would go in
        // front of the text.
        contentEdit->moveCursor(QTextCursor::End);
    }
    wordCountLabel->setText(QStringLiteral("您还可以输入 %1 个字").arg(kSmsBytes - smsByteLength(text)));
}

bool PreparedSmsDialog::saveMessage()
{
    // Text of blanks alone is refused, but accepted content is stored untrimmed.
    if (contentEdit->toPlainText().trimmed().isEmpty()) {
        showDialog(QStringLiteral("短信内容不能为空"), Warning);
        return false;
    }
    // An existing message keeps its id. A new id reaches m_id only after the store succeeds, so a
    // failed first save leaves the dialog without one.
    const QString id = m_editing ? m_id : nextPreparedId(m_db, PreparedKind::Sms);
    PreparedMessage message;
    message.subject = subjectEdit->text();
    message.content = contentEdit->toPlainText();
    if (!storePreparedMessage(m_db, PreparedKind::Sms, m_editing, id, message))
        return false;
    m_id = id;
    return true;
}

PreparedFaxDialog::PreparedFaxDialog(const QSqlDatabase& db, const QString& id, QWidget* parent)
    : PreparedMessageDialog(db, id, QStringLiteral("编辑传真"), QStringLiteral("传真主题"), parent)
{
    setObjectName(QStringLiteral("PreparedFaxDialog"));
    resize(460, 200);
    auto* body = new QWidget(this);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    addFaxButton = new QPushButton(QStringLiteral("增加传真"), body);
    addFaxButton->setObjectName(QStringLiteral("addFaxButton"));
    addFaxButton->setAutoDefault(false);
    faxList = new QListWidget(body);
    faxList->setObjectName(QStringLiteral("faxList"));
    faxList->setMaximumHeight(40);
    layout->addWidget(addFaxButton);
    layout->addWidget(faxList, 1);
    addBody(body, 0);
    if (m_editing) {
        try {
            const PreparedMessage stored = readPreparedMessage(db, PreparedKind::Fax, id);
            subjectEdit->setText(stored.subject);
            // A document that was moved away is not offered again.
            if (!stored.filePath.isEmpty() && QFileInfo::exists(stored.filePath))
                setFaxFile(stored.filePath);
        } catch (const DbError& e) {
            showDialog(e.message(), Error);
        }
    }
    // Cancelling the file dialog gives an empty path, and the previous choice then stays.
    connect(addFaxButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("增加传真"));
        if (!path.isEmpty())
            setFaxFile(path);
    });
}

// Clearing first keeps the list at one entry at most, the one saveMessage() reads; choosing again
// replaces the document.
void PreparedFaxDialog::setFaxFile(const QString& path)
{
    faxList->clear();
    faxList->addItem(path);
}

// Stores the path of the document, not its contents. The count check also guards item(0), which is
// null for an empty list.
bool PreparedFaxDialog::saveMessage()
{
    if (faxList->count() == 0) {
        showDialog(QStringLiteral("请选择传真文件"), Warning);
        return false;
    }
    const QString id = m_editing ? m_id : nextPreparedId(m_db, PreparedKind::Fax);
    PreparedMessage message;
    message.subject = subjectEdit->text();
    message.filePath = faxList->item(0)->text();
    if (!storePreparedMessage(m_db, PreparedKind::Fax, m_editing, id, message))
        return false;
    m_id = id;
    return true;
}
