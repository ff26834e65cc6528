/*
 * Takes a snapshot of a window's rectangles, state and screen from Qt's getters.
 */
#include "ui/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowPlace window_place(const QWidget& window)
{
    // With no screen this is null, giving number -1 and an empty rectangle.
    const QScreen* shown_on = window.screen();
    return {window.frameGeometry(),
            window.normalGeometry(),
            window.geometry(),
            window.windowState(),
            shown_on,
            QGuiApplication::screens().indexOf(shown_on),
            shown_on ? shown_on->geometry() : QRect()};
}
