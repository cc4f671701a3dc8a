#pragma once
// The program's windows have no system title bar: holding the left button on a handle drags
// the handle's window.
#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

class WindowDragger : public QObject {
public:
    // `allowed` (optional) is asked at each press, e.g. not while the window is maximised.
    explicit WindowDragger(QWidget* handle, std::function<bool()> allowed = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_handle;
    std::function<bool()> m_allowed;
    QPoint m_offset;
    bool m_dragging = false;
};
