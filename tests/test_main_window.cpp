#include "test_support.h"

class Test_main_window : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_main_window)
#include "test_main_window.moc"
