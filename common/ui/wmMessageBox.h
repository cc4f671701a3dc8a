#pragma once
// The stay-on-top notice shown while the user waits for the service.
#include <QWidget>

class QLabel;

class TFormwmMessageBox : public QWidget {
    Q_OBJECT
public:
    explicit TFormwmMessageBox(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

    QLabel* RzPanel4;
};

// Creates and shows the notice (text kept from the design when empty) and paints it at once.
// The caller closes and deletes it; BusyNoticeGuard does that on every path.
TFormwmMessageBox* ShowBusyNotice(const QString& text);
// Sets the text of the notice being shown, if any, and paints it at once.
void UpdateBusyNotice(const QString& text);

class BusyNoticeGuard {
public:
    explicit BusyNoticeGuard(const QString& text);
    ~BusyNoticeGuard();
    BusyNoticeGuard(const BusyNoticeGuard&) = delete;
    BusyNoticeGuard& operator=(const BusyNoticeGuard&) = delete;

private:
    TFormwmMessageBox* m_notice;
};
