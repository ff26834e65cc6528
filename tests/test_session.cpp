#include "test_support.h"

class Test_session : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_session)
#include "test_session.moc"
