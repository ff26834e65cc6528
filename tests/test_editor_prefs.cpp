/*
 * Saves editor preferences through one PrefStore and loads them through a fresh one, then writes
 * bad values straight into the same QSettings scope to see what loading makes of them.
 */
#include "storage/editor_prefs.h"

#include <QTest>

#include "test_support.h"

class Test_editor_prefs : public QObject
{
    Q_OBJECT

private slots:
    void editor_prefs_round_trip_and_bad_values()
    {
        QCOMPARE(load_editor_prefs(PrefStore()), EditorPrefs{});
        const EditorPrefs chosen{QStringLiteral("Monospace,11,-1,5,400,0,0,0,0,0"), false, 3};
        PrefStore store;
        save_editor_prefs(store, chosen);
        QCOMPARE(load_editor_prefs(PrefStore()), chosen);

        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromLatin1(ORG_NAME), QString::fromLatin1(APP_NAME));
        // Neither text can be read as its type, so both fall back: zoom to 0, wrapping to on.
        settings.setValue(QStringLiteral("zoom"), QStringLiteral("many"));
        settings.setValue(QStringLiteral("line_wrap"), QStringLiteral("maybe"));
        QCOMPARE(load_editor_prefs(PrefStore()).zoom, 0);
        QCOMPARE(load_editor_prefs(PrefStore()).wrap, true);
        // A number out of range is clamped rather than dropped, so 1000 loads as ZOOM_MAX.
        settings.setValue(QStringLiteral("zoom"), 1000);
        QCOMPARE(load_editor_prefs(PrefStore()).zoom, ZOOM_MAX);
        QCOMPARE(zoom_by(ZOOM_MIN, -1), ZOOM_MIN);
        settings.clear();
    }
};

TAVRI_TEST_MAIN(Test_editor_prefs)
#include "test_editor_prefs.moc"
