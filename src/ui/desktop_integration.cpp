#include "ui/desktop_integration.h"

#include "rules/app_identity.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QMap>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <array>
#include <future>

namespace
{

// The sizes the build embeds as ":/icons/<size>.png", the same files that
// are installed into the icon theme.
constexpr std::array WINDOW_ICON_SIZES{TAVRI_WINDOW_ICON_SIZES};

// The icon's files, decoded on a thread of their own as the icon is made.
// xcb hands every size to the window manager when the window maps, and
// QIcon's own file icons decode each file on the window's thread as it is
// added. The first image read also loads every image-format plugin, which
// the style's icons then find loaded.
class SizedFilesIconEngine : public QIconEngine
{
public:
    explicit SizedFilesIconEngine(const QMap<int, QString>& files)
        : sizes_(files.keys()),
          images_(std::async(std::launch::async, [files] {
                      QHash<int, QImage> images;
                      for (auto file = files.cbegin(); file != files.cend(); ++file)
                          images.insert(file.key(), QImage(file.value()));
                      return images;
                  }).share())
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override
    {
        if (sizes_.isEmpty() || size.isEmpty())
            return {};
        // The smallest file at least as big, else the biggest.
        auto side =
            std::lower_bound(sizes_.cbegin(), sizes_.cend(), std::max(size.width(), size.height()));
        if (side == sizes_.cend())
            --side;
        QPixmap& decoded = decoded_[*side];
        // Kept as decoded: xcb wants the window icon in that same format.
        if (decoded.isNull())
            decoded = QPixmap::fromImage(images_.get().value(*side), Qt::NoFormatConversion);
        QPixmap out = decoded.size() == size
                          ? decoded
                          : decoded.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal) {
            const QStyleOption option;
            out = QApplication::style()->generatedIconPixmap(mode, out, &option);
        }
        return out;
    }

    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        if (sizes_.isEmpty())
            return {};
        const int biggest = sizes_.last();
        return size.boundedTo(QSize(biggest, biggest));
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        QList<QSize> sizes;
        for (const int side : sizes_)
            sizes.append(QSize(side, side));
        return sizes;
    }

    [[nodiscard]] QIconEngine* clone() const override { return new SizedFilesIconEngine(*this); }
    [[nodiscard]] QString key() const override { return QStringLiteral("SizedFilesIconEngine"); }

private:
    QList<int> sizes_; // ascending
    std::shared_future<QHash<int, QImage>> images_;
    QHash<int, QPixmap> decoded_;
};

} // namespace

QIcon app_icon()
{
    QMap<int, QString> files;
    for (const int size : WINDOW_ICON_SIZES)
        files.insert(size, QStringLiteral(":/icons/%1.png").arg(size));
    return QIcon(new SizedFilesIconEngine(files));
}

void apply_desktop_identity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    QGuiApplication::setWindowIcon(app_icon());
}

QStringList dropped_local_files(const QMimeData* mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        out.append(url.toLocalFile());
    }
    return out;
}

void load_toolkit_translations()
{
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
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
