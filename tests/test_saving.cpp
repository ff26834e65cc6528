#include "test_support.h"

class Test_saving : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_saving)
#include "test_saving.moc"
