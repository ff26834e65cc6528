#include "test_support.h"

class Test_naming : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_naming)
#include "test_naming.moc"
