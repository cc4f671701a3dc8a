#pragma once
// The stay-on-top notice shown while the user waits for the service.
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

class BusyNotice : public QWidget {
    Q_OBJECT
public:
    explicit BusyNotice(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    // Shows "取消" beside the text; `cancel` runs when it is pressed (or Escape is).
    void offerCancel(std::function<void()> cancel);
    void withdrawCancel();

    QLabel* textLabel;
    QPushButton* cancelButton;

private:
    std::function<void()> m_cancel;
};

// The notice this copy of the UI shows, if any.
BusyNotice* currentBusyNotice();
// Closes every busy notice of the program (of every module), so that no notice stays on top
// of a dialog.
void closeBusyNotices();

// Creates and shows the notice (text kept from the design when empty) and paints it at once.
// The caller closes and deletes it; BusyNoticeGuard does that on every path.
BusyNotice* showBusyNotice(const QString& text);
// Sets the text of the notice being shown, if any, and paints it at once.
void updateBusyNotice(const QString& text);

class BusyNoticeGuard {
public:
    explicit BusyNoticeGuard(const QString& text);
    ~BusyNoticeGuard();
    BusyNoticeGuard(const BusyNoticeGuard&) = delete;
    BusyNoticeGuard& operator=(const BusyNoticeGuard&) = delete;

private:
    BusyNotice* m_notice;
};
