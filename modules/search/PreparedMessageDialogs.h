#pragma once
// "编辑邮件", "编辑短信", "编辑传真": the messages a smart opportunity search names, written and
// stored locally; nothing is sent from here.
#include <QDialog>
#include <QSqlDatabase>

class MailEditorPanel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// Shared: the ID (empty for a new message), subject, "保存" and "放弃".
class PreparedMessageDialog : public QDialog {
    Q_OBJECT
public:
    // The stored message's ID after a save ("" before; the one given when editing).
    QString messageId() const { return m_id; }
    bool saved() const { return m_saved; }

    QLineEdit* subjectEdit;
    QPushButton* saveButton;
    QPushButton* cancelButton;

protected:
    PreparedMessageDialog(const QSqlDatabase& db, const QString& id, const QString& title, const QString& subjectCaption,
                          QWidget* parent);
    // Runs the kind's save; true when a row changed.
    virtual bool saveMessage() = 0;
    void addBody(QWidget* body, int stretch = 1);

    QSqlDatabase m_db;
    QString m_id;
    bool m_editing = false;
    bool m_saved = false;

private:
    void save();
    class QVBoxLayout* m_layout;
};

class PreparedMailDialog : public PreparedMessageDialog {
    Q_OBJECT
public:
    PreparedMailDialog(const QSqlDatabase& db, const QString& id, QWidget* parent = nullptr);
    QString filePath() const { return m_filePath; }
    MailEditorPanel* editor;

protected:
    bool saveMessage() override;

private:
    QString m_filePath;
};

class PreparedSmsDialog : public PreparedMessageDialog {
    Q_OBJECT
public:
    PreparedSmsDialog(const QSqlDatabase& db, const QString& id, QWidget* parent = nullptr);
    QPlainTextEdit* contentEdit;
    QLabel* wordCountLabel;

protected:
    bool saveMessage() override;

private:
    void countWords();
};

class PreparedFaxDialog : public PreparedMessageDialog {
    Q_OBJECT
public:
    PreparedFaxDialog(const QSqlDatabase& db, const QString& id, QWidget* parent = nullptr);
    // The chosen document (what "增加传真" does after its file dialog).
    void setFaxFile(const QString& path);
    QPushButton* addFaxButton;
    QListWidget* faxList;

protected:
    bool saveMessage() override;
};
