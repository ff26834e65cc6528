#pragma once

// Shared by every test binary: a throw-away home so no test ever touches the
// real home folder, settings or session, and a way to answer modal boxes.

#include "storage/persistence.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace tavri_test
{

// Points HOME and the XDG folders at a fresh temporary folder before the
// application object exists, and removes it at exit.
class TempHome
{
public:
    TempHome()
    {
        dir_.setAutoRemove(true);
        const QString root = dir_.path();
        for (const char* sub : {"config", "data", "cache", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    [[nodiscard]] QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tavri-test-XXXXXX")};
};

// Answers the next modal widget that appears (a message box, a dialog, a
// menu) by calling `answer` with it. Polls so it also catches a box opened
// from inside a nested event loop. Give a `context` that dies with the test
// so an answer never left unused cannot reach the next test's box.
inline void answer_next_modal(std::function<void(QWidget*)> answer, int timeout_ms = 5000,
                              QObject* context = nullptr)
{
    auto* timer = new QTimer(context ? context : qApp);
    auto elapsed = std::make_shared<int>(0);
    constexpr int poll_ms = 10;
    timer->setInterval(poll_ms);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        *elapsed += poll_ms;
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            w = QApplication::activePopupWidget();
        if (w) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        } else if (*elapsed > timeout_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Clicks `button` on the next message box and hands back its title and text.
inline void answer_next_box(QMessageBox::StandardButton button, QString* title = nullptr,
                            QString* text = nullptr)
{
    answer_next_modal([=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            w->close();
            return;
        }
        if (title)
            *title = box->windowTitle();
        if (text)
            *text = box->text();
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Another program's ways of changing a file.
inline bool replace_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

inline bool append_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

inline bool move_mtime(const QString& path, int seconds)
{
    QFile f(path);
    const QDateTime when = QFileInfo(path).lastModified().addSecs(seconds);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Dates the file `secs_ago` seconds before now.
inline bool set_age(const QString& path, qint64 secs_ago)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::currentDateTime().addSecs(-secs_ago),
                         QFileDevice::FileModificationTime);
}

// One list member of the session file as written.
inline QStringList session_list(const QString& key)
{
    QStringList out;
    const QJsonArray array = load_session().value(key).toArray();
    for (const QJsonValue& value : array)
        out.append(value.toString());
    return out;
}

// The history an earlier run left: a session with no memos open.
inline void earlier_history(const QStringList& recent)
{
    QVERIFY(save_session(SessionData{{}, -1, recent}));
}

inline void remove_path(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Shows the window and makes it the active one, as the desktop does at start.
inline bool show_active(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Settings for a window whose memos go to "<root>/memos", with an autosave
// delay long enough that no pass runs in the middle of a test. Returns that
// folder.
inline QString save_quietly_under(const QString& root)
{
    constexpr int quiet_autosave_sec = 3600;
    AppPrefs prefs;
    prefs.save_dir = root + QStringLiteral("/memos");
    prefs.autosave_idle_sec = quiet_autosave_sec;
    PrefStore().save(prefs);
    return prefs.save_dir;
}

// Forgets the session and the settings that a window under test left.
inline void forget_app_state()
{
    remove_path(app_support_dir());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(ORG_NAME),
              QString::fromLatin1(APP_NAME))
        .clear();
}

// A fresh start for a window test: nothing left of an earlier window, and a
// throw-away root whose "memos" folder the settings save to, quietly.
inline std::unique_ptr<QTemporaryDir> fresh_quiet_root()
{
    forget_app_state();
    auto root = std::make_unique<QTemporaryDir>();
    if (!root->isValid())
        qFatal("no temporary folder");
    save_quietly_under(root->path());
    return root;
}

// Answers any message box that nobody else answered within a while, so a
// test never hangs, and remembers its title so the test can fail.
class StrayBoxGuard : public QObject
{
public:
    static constexpr int poll_ms = 100;
    static constexpr int polls_before_answer = 15;

    StrayBoxGuard()
    {
        timer_.setInterval(poll_ms);
        connect(&timer_, &QTimer::timeout, this, &StrayBoxGuard::poll);
        timer_.start();
    }
    [[nodiscard]] const QStringList& titles() const { return titles_; }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (w != seen_) {
            seen_ = w;
            polls_ = 0;
            return;
        }
        if (!w || ++polls_ < polls_before_answer)
            return;
        titles_.append(w->windowTitle());
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->escapeButton())
            box->escapeButton()->click();
        else
            w->close();
        seen_ = nullptr;
    }

    QTimer timer_;
    QPointer<QWidget> seen_;
    int polls_ = 0;
    QStringList titles_;
};

// The world of one window test: a throw-away root whose "memos" folder the
// settings save to, with no autosave during the test, and a guard that
// answers stray boxes. Made in init(); its end in cleanup() forgets what the
// window left and returns the titles of boxes nobody answered.
class WindowTestRoot
{
public:
    static constexpr int idle_never_sec = 3600;

    WindowTestRoot()
    {
        if (!tmp_.isValid())
            qFatal("no temporary folder");
        remove_path(app_support_dir());
        save_prefs(idle_never_sec);
    }
    WindowTestRoot(const WindowTestRoot&) = delete;
    WindowTestRoot& operator=(const WindowTestRoot&) = delete;
    ~WindowTestRoot() { forget_app_state(); }

    [[nodiscard]] QString path() const { return tmp_.path(); }
    [[nodiscard]] QString save_dir() const { return tmp_.path() + QStringLiteral("/memos"); }
    [[nodiscard]] QString memo(const QString& name) const
    {
        return save_dir() + u'/' + name + QStringLiteral(".txt");
    }
    void save_prefs(int idle_sec, int recent_max = DEFAULT_RECENT_MAX) const
    {
        PrefStore().save(AppPrefs{save_dir(), idle_sec, DEFAULT_CLIP_POLL_MS, recent_max});
    }
    [[nodiscard]] QString stray_boxes() const
    {
        return guard_.titles().isEmpty() ? QString()
                                         : QStringLiteral("unexpected box: ") +
                                               guard_.titles().join(QStringLiteral(", "));
    }

private:
    QTemporaryDir tmp_;
    StrayBoxGuard guard_;
};

} // namespace tavri_test

// A QTEST_MAIN that sets up the throw-away home first and names the app.
#define TAVRI_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        tavri_test::TempHome home;                                                                 \
        QApplication app(argc, argv);                                                              \
        QApplication::setApplicationName(QStringLiteral(#TestClass));                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
