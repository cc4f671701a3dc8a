#pragma once
// The editing area: rich text whose pictures live inside the document as "data:" URIs, so a
// body file carries its pictures wherever it goes.
#include <QTextEdit>

// A mail body's resource: the picture a "data:...;base64," URI carries, nothing for any other
// name (nothing is fetched from elsewhere: a body shows only what it carries).
QVariant mailBodyResource(int type, const QUrl& name);

class MailTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit MailTextEdit(QWidget* parent = nullptr);
    // Inserts the image file at the cursor; false when it is not a readable picture.
    bool insertPicture(const QString& path);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
