#include "desktop_integration.h"

#include "desktop.h"

#include <QGuiApplication>

#include <array>

namespace
{

// The sizes the build embeds as ":/icons/<size>.png", the same files that
// are installed into the icon theme.
constexpr std::array WINDOW_ICON_SIZES{TAVRI_WINDOW_ICON_SIZES};

} // namespace

QIcon app_icon()
{
    QIcon icon;
    // With its size given, a file is read only when that size is drawn.
    for (const int size : WINDOW_ICON_SIZES)
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

void apply_desktop_identity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    QGuiApplication::setWindowIcon(app_icon());
}

QList<QKeySequence> shortcuts_with_platform_keys(const QKeySequence& own,
                                                 QKeySequence::StandardKey standard,
                                                 const QKeySequence& fallback)
{
    QList<QKeySequence> keys{own};
    QList<QKeySequence> platform = QKeySequence::keyBindings(standard);
    if (platform.isEmpty() && !fallback.isEmpty())
        platform.append(fallback);
    for (const QKeySequence& key : platform) {
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}
