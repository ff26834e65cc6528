#include "test_support.h"

class Test_clipboard_history : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

TAVRI_TEST_MAIN(Test_clipboard_history)
#include "test_clipboard_history.moc"
