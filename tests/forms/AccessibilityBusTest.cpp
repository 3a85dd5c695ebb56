// SPDX-License-Identifier: MIT
// The window with accessibility on, as a desktop has it while a screen reader or an
// accessibility setting is on: a session bus and the accessibility bus of the test's own,
// and Qt's bridge to them. Skipped where dbus-daemon or at-spi2-core is missing.
#include "HopListView.h"
#include "HopwardenApplication.h"
#include "LabDesktop.h"
#include "ScriptedTraceServices.h"
#include "SkipAllTests.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAccessible>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// How many accessible interfaces the process holds. Qt numbers those it registers upwards
// from just above INT_MAX and gives a released number out again before a new one: the
// interfaces that live are among the first few thousand numbers.
int LiveInterfaces() {
    int live = 0;
    for (QAccessible::Id id = QAccessible::Id(INT_MAX) + 1; id < QAccessible::Id(INT_MAX) + 20000;
         ++id)
        live += QAccessible::accessibleInterface(id) != nullptr ? 1 : 0;
    return live;
}

class AccessibilityBusTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        ASSERT_TRUE(WaitFor([] { return QAccessible::isActive(); }, 5000))
            << "Qt's bridge did not turn accessibility on";
    }

    TScriptedTraceServices FNetwork;
};

// What assistive technology hears: the events, recorded in place of the desktop's bridge
// while this lives.
class TAccessibilityEvents {
public:
    struct TEvent {
        QAccessible::Event type;
        QAccessible::Id id;
        QString name;
    };

    TAccessibilityEvents() {
        FEvents.clear();
        FPrevious = QAccessible::installUpdateHandler(&Record);
    }
    ~TAccessibilityEvents() { QAccessible::installUpdateHandler(FPrevious); }
    TAccessibilityEvents(const TAccessibilityEvents&) = delete;
    TAccessibilityEvents& operator=(const TAccessibilityEvents&) = delete;

    static std::vector<TEvent> Events() { return FEvents; }

private:
    static void Record(QAccessibleEvent* event) {
        QAccessibleInterface* face = event->accessibleInterface();
        FEvents.push_back({event->type(), face != nullptr ? QAccessible::uniqueId(face) : 0,
                           face != nullptr ? face->text(QAccessible::Name) : QString()});
    }

    static inline std::vector<TEvent> FEvents;
    QAccessible::UpdateHandler FPrevious = nullptr;
};

// Qt 6.4's tree view registered a new cell interface for every selection and focus change
// and never released it: with accessibility on, each trace left some behind for good.
TEST_F(AccessibilityBusTest, TracesLeaveNoAccessibleInterfacesBehind) {
    FNetwork.answers = RouterPath(3, 3, "10.0.0.3");
    FNetwork.addresses["10.0.0.3"] = "10.0.0.3";
    auto window = ShownWindow(FNetwork);
    TWindowDriver driver(*window);
    driver.SetTarget(u"10.0.0.3"_s);
    const auto trace = [&] {
        driver.ClickTrace();
        ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));
        ASSERT_EQ(driver.RowCount(), 3);
    };
    for (int i = 0; i < 5; ++i)
        trace();
    const int before = LiveInterfaces();
    for (int i = 0; i < 60; ++i)
        trace();
    EXPECT_LE(LiveInterfaces(), before) << "after 60 more traces";
    EXPECT_LE(static_cast<THopListView*>(driver.HopList())->AccessibleCellCount(), 3);
}

// The reader still hears each new row: it gains the selection (and the focus, once the list
// has it), and the previous one loses the selection, each cell named by one interface.
TEST_F(AccessibilityBusTest, EachNewRowIsAnnouncedFocusedAndSelected) {
    FNetwork.answers = RouterPath(2, 2, "10.0.0.2");
    FNetwork.addresses["10.0.0.2"] = "10.0.0.2";
    auto window = ShownWindow(FNetwork);
    TAccessibilityEvents heard;
    TWindowDriver driver(*window);
    driver.SetTarget(u"10.0.0.2"_s);
    driver.ClickTrace();
    ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));

    const auto events = [](QAccessible::Event type) {
        std::vector<TAccessibilityEvents::TEvent> found;
        for (const auto& event : TAccessibilityEvents::Events())
            if (event.type == type && event.id != 0 && event.name.startsWith(u"00"_s))
                found.push_back(event);
        return found;
    };
    const auto focused = events(QAccessible::Focus);
    const auto selected = events(QAccessible::SelectionAdd);
    const auto deselected = events(QAccessible::SelectionRemove);
    ASSERT_EQ(selected.size(), 2u);
    ASSERT_EQ(deselected.size(), 1u);
    ASSERT_FALSE(focused.empty()) << "the row that arrives while the list has the focus";
    EXPECT_EQ(selected[0].name, u"001"_s);
    EXPECT_EQ(selected[1].name, u"002"_s);
    EXPECT_EQ(deselected[0].name, u"001"_s);
    EXPECT_EQ(focused.back().name, u"002"_s);
    EXPECT_EQ(focused.back().id, selected[1].id) << "one interface for the cell";
    EXPECT_EQ(deselected[0].id, selected[0].id);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RunWithFixtureOrSkip<TLabAccessibilityBus>(
        "no accessibility bus (dbus-daemon and at-spi2-core are needed)", [&] {
            THopwardenApplication application(argc, argv);
            return RUN_ALL_TESTS();
        });
}
