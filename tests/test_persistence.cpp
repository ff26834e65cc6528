#include "test_support.h"

class Test_persistence : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_persistence)
#include "test_persistence.moc"
