/*
 * Moves a window by its handle: a left press stores the pointer's distance from the frame corner,
 * and each move puts the window back at that distance. The object is a child of the handle and is
 * deleted with it.
 */
#include "WindowDragger.h"

#include <QMouseEvent>
#include <QWidget>

WindowDragger::WindowDragger(QWidget* handle, std::function<bool()> allowed)
    : QObject(handle)
    , m_handle(handle)
    , m_allowed(std::move(allowed))
{
    handle->installEventFilter(this);
}

bool WindowDragger::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_handle)
        return false;
    QWidget* window = m_handle->window();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (!m_allowed || m_allowed())) {
            m_dragging = true;
            // With the window at (500, 300), a press at (510, 310) gives the offset (10, 10); a
            // move to (530, 320) then puts the window at (520, 310).
            m_offset = mouse->globalPosition().toPoint() - window->frameGeometry().topLeft();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_offset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    return false;
}
