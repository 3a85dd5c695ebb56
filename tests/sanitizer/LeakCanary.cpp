// Leaks on purpose, from inside a button's click handler, so that the leak's allocation stack
// runs through Qt's own libraries. Run under AddressSanitizer with the suppressions that the
// test run uses, LeakSanitizer must still report it: a suppression broad enough to hide this
// would hide every leak our click handlers make.
#include <QApplication>
#include <QPushButton>

#include <cstddef>

namespace {

// An odd size, so that the report names this allocation and no other.
constexpr std::size_t kCanaryBytes = 4321;

char* volatile gLastAllocation = nullptr;

// Allocates and forgets: nothing points at the block afterwards.
void LeakFromClickHandler() {
    gLastAllocation = new char[kCanaryBytes];
    gLastAllocation = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPushButton button(QStringLiteral("Leak"));
    QObject::connect(&button, &QPushButton::clicked, &button, [] { LeakFromClickHandler(); });
    button.show();
    button.click();
    return 0;
}
