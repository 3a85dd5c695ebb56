// SPDX-License-Identifier: MIT
// What a screen reader learns of the main window and the About box through the toolkit's
// accessibility interface: fields named by their labels, the hop list and the status panels
// named by what they hold, the memory figure read with its label.
#include "AboutUnit.h"
#include "ScriptedTraceServices.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : u"(no interface)"_s;
}

// Whether the accessibility tree says that label labels widget.
bool LabelledBy(QWidget* widget, QWidget* label) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QAccessibleInterface* labelFace = QAccessible::queryAccessibleInterface(label);
    if (face == nullptr || labelFace == nullptr)
        return false;
    for (const auto& [other, relation] : face->relations(QAccessible::Label))
        if (other == labelFace && (relation & QAccessible::Label))
            return true;
    return false;
}

class AccessibilityTest : public TWindowTest {
protected:
    TScriptedTraceServices FNetwork;
};

TEST_F(AccessibilityTest, EachFieldIsAnnouncedByItsLabel) {
    auto window = ShownWindow(FNetwork);
    const TWindowDriver driver(*window);
    struct Case {
        QWidget* field;
        QLabel* label;
        QString name;
    };
    const Case cases[] = {
        {driver.Control("_addr"), driver.Control<QLabel>("Label4"), u"IP Address:"_s},
        {driver.Control("_MaxHops"), driver.Control<QLabel>("Label2"), u"Maximum Hops:"_s},
        {driver.Control("_Timeout"), driver.Control<QLabel>("Label3"), u"Timeout (in ms):"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(AccessibleName(c.field), c.name);
        EXPECT_TRUE(LabelledBy(c.field, c.label));
        EXPECT_EQ(c.label->text(), c.name) << "no visible change";
    }
}

TEST_F(AccessibilityTest, TheHopListAndTheStatusPanelsSayWhatTheyHold) {
    auto window = ShownWindow(FNetwork);
    const TWindowDriver driver(*window);
    QLabel* panel0 = driver.PanelLabel(0);
    QLabel* panel1 = driver.PanelLabel(1);
    EXPECT_EQ(AccessibleName(driver.HopList()), u"Hop list"_s);
    EXPECT_EQ(AccessibleName(panel0), u"Progress: Ready"_s);
    EXPECT_EQ(AccessibleName(panel1), u"Status: "_s);

    // Every new text reaches the reader, and the panel shows it as before.
    window->SetPanelText(1, u" Copied [10.0.0.1] to Clipboard"_s);
    EXPECT_EQ(AccessibleName(panel1), u"Status: Copied [10.0.0.1] to Clipboard"_s);
    EXPECT_EQ(panel1->text(), u" Copied [10.0.0.1] to Clipboard"_s);
    window->SetPanelText(0, u" Hop 3 -> Resolving 10.0.0.3 ..."_s);
    EXPECT_EQ(AccessibleName(panel0), u"Progress: Hop 3 -> Resolving 10.0.0.3 ..."_s);
}

TEST_F(AccessibilityTest, TheMemoryFigureIsReadWithItsLabel) {
    auto window = ShownWindow(FNetwork);
    TAboutForm box(window.get());
    ASSERT_TRUE(box.lblMemory->text().endsWith(u" KB"_s));
    EXPECT_EQ(AccessibleName(box.lblMemory), box.Label7->text() + u' ' + box.lblMemory->text());
    EXPECT_TRUE(LabelledBy(box.lblMemory, box.Label7));
}

} // namespace
