// SPDX-License-Identifier: MIT
// Leaks on purpose, so that the leak's allocation stack runs through Qt's own libraries and
// the event loop below them. Run under AddressSanitizer with the suppressions that the test
// run uses, LeakSanitizer must still report it: a suppression broad enough to hide this would
// hide every leak our handlers make.
//
//     leak_canary click    leaks in a button's click handler
//     leak_canary queued   leaks in a call queued to the event loop (run with full
//                          unwinding, so that the stack reaches the loop's own library)
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstddef>
#include <cstring>

namespace {

// Odd sizes, so that the report names these allocations and no other.
constexpr std::size_t kClickCanaryBytes = 4321;
constexpr std::size_t kQueuedCanaryBytes = 4567;

char* volatile gLastAllocation = nullptr;

// Allocates and forgets: nothing points at the block afterwards.
void Leak(std::size_t bytes) {
    gLastAllocation = new char[bytes];
    gLastAllocation = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "queued") == 0) {
        QMetaObject::invokeMethod(
            &application, [] { Leak(kQueuedCanaryBytes); }, Qt::QueuedConnection);
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        return QApplication::exec();
    }
    QPushButton button(QStringLiteral("Leak"));
    QObject::connect(&button, &QPushButton::clicked, &button, [] { Leak(kClickCanaryBytes); });
    button.show();
    button.click();
    return 0;
}
