#include "test_support.h"

class Test_settings_dialog : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_settings_dialog)
#include "test_settings_dialog.moc"
