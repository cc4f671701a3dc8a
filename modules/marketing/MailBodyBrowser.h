#pragma once
// A sent mail's body, read-only, with the pictures it carries inside ("data:" URIs); nothing is
// fetched from elsewhere and links are not followed.
#include <QTextBrowser>

class MailBodyBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit MailBodyBrowser(QWidget* parent = nullptr);
    // Shows the HTML file; an empty page when the path is empty or the file is missing.
    void showFile(const QString& path);
    QString shownFile() const { return m_file; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString m_file;
};
