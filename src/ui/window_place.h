#pragma once

// Where the window stands: what QWidget::saveGeometry() records, taken
// apart. Making that record costs more than the rest of a quit that changed
// nothing, so a quit compares these parts with those last kept instead.

#include <QRect>
#include <Qt>

class QScreen;
class QWidget;

struct WindowPlace {
    QRect frame;
    QRect normal;
    QRect geometry;
    Qt::WindowStates state;
    const QScreen* screen = nullptr;
    qsizetype screen_number = -1;
    QRect screen_geometry;
    bool operator==(const WindowPlace&) const = default;
};

[[nodiscard]] WindowPlace window_place(const QWidget& window);
