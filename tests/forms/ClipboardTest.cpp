// SPDX-License-Identifier: MIT
// The hop list's popup menu and its clipboard commands.
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace Qt::StringLiterals;

// The two cells the copy commands deal with. Rows() fills in the hop number and the time itself.
struct TRow {
    QString address;
    QString host;
};

class ClipboardTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        FWindow = std::make_unique<TTraceRoute>();
        FWindow->show();
        FWindow->activateWindow();
        // A failure here is fatal, and a fatal failure in SetUp makes gtest skip the test body, so
        // no test runs on an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    }
    void TearDown() override {
        // The window goes before the base class cleans up, so it does not outlive what the base
        // fixture set up for it.
        FWindow.reset();
        TWindowTest::TearDown();
    }

    TWindowDriver Driver() { return TWindowDriver(*FWindow); }

    // Fills the list as a trace would, and selects the row at selected.
    void Rows(const QList<TRow>& rows, std::optional<int> selected) {
        QTreeWidget* list = Driver().HopList();
        // Deletes the items of the previous case too, as the list owns them.
        list->clear();
        int hop = 1;
        // Constructing an item with the list as its parent appends it and hands over ownership, so
        // nothing here deletes it. The hop column counts from 001, while selected counts from 0:
        // selected = 1 means the row shown as 002.
        for (const TRow& row : rows)
            new QTreeWidgetItem(
                list, {QString::asprintf("%03d", hop++), row.address, row.host, u"1 ms"_s});
        // Makes an empty selected mean that no row at all is selected.
        list->clearSelection();
        if (selected)
            list->topLevelItem(*selected)->setSelected(true);
    }

    // Opens the popup menu the way a right click in the list does, and closes it again.
    void OpenPopupMenu() {
        // The menu is hidden again once it has shown, but its items keep the enabled states they
        // were given on opening. That is what the tests read afterwards.
        Driver().RequestHopListMenu(QContextMenuEvent::Mouse, QPoint(10, 10));
        EXPECT_TRUE(WaitFor([&] { return Driver().HopListMenu()->isVisible(); }, 5000));
        Driver().HopListMenu()->hide();
    }

    std::unique_ptr<TTraceRoute> FWindow;
};

// The address can be copied if a row is selected and its address is not empty. The host can be
// copied if its text is not empty and does not begin with ~. So "~Request Timed Out." is refused,
// while "a~b" and the unmarked "Unknown Error" are allowed.
TEST_F(ClipboardTest, TheMenuOffersWhatTheSelectedRowAllows) {
    struct Case {
        const char* name;
        QList<TRow> rows;
        std::optional<int> selected;
        bool copyAddress;
        bool copyHost;
    };
    const QList<TRow> trace{{u"10.0.0.1"_s, u"gateway.example"_s},
                            {u"10.0.0.2"_s, u"~Request Timed Out."_s},
                            {u"10.0.0.3"_s, u"10.0.0.3"_s}};
    const Case cases[] = {
        {"empty list", {}, std::nullopt, false, false},
        {"no row selected", trace, std::nullopt, false, false},
        {"a named hop", trace, 0, true, true},
        {"a marked error text", trace, 1, true, false},
        {"the address again", trace, 2, true, true},
        {"an empty host text", {{u"10.0.0.4"_s, QString()}}, 0, true, false},
        {"a catch-all lookup text", {{u"10.0.0.5"_s, u"Unknown Error"_s}}, 0, true, true},
        {"a catch-all probe text", {{u"10.0.0.6"_s, u"UNKNOWN ERROR"_s}}, 0, true, true},
        {"a marker later in the text", {{u"10.0.0.7"_s, u"a~b"_s}}, 0, true, true},
        {"an empty address", {{QString(), u"host"_s}}, 0, false, true},
    };
    // Every opening decides afresh: alternate between states that enable and disable.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass starts with the empty list right after the case that enabled the host
        // command, so a state left over from the previous opening would show.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Rows(c.rows, c.selected);
            OpenPopupMenu();
            EXPECT_EQ(Driver().Enabled("CopyIPaddress"), c.copyAddress);
            EXPECT_EQ(Driver().Enabled("CopyHostName"), c.copyHost);
            // This item does not depend on the rows: it stays enabled even for an empty list.
            EXPECT_TRUE(Driver().Enabled("SaveSettings"));
        }
    }
}

TEST_F(ClipboardTest, ACommandPutsExactlyTheCellOnTheClipboard) {
    const QString longHost = QString(251, u'h') + u".com"_s; // 255 characters
    struct Case {
        const char* name;
        TRow row;
        bool hostCommand;
        QString copied;
    };
    const Case cases[] = {
        {"an address", {u"10.0.0.1"_s, u"gateway.example"_s}, false, u"10.0.0.1"_s},
        {"the longest address", {u"255.255.255.255"_s, u"x"_s}, false, u"255.255.255.255"_s},
        {"a host name", {u"10.0.0.1"_s, u"gateway.example"_s}, true, u"gateway.example"_s},
        {"a 255-character host name", {u"10.0.0.1"_s, longHost}, true, longHost},
        {"a catch-all text", {u"10.0.0.1"_s, u"Unknown Error"_s}, true, u"Unknown Error"_s},
        {"the address in the host cell", {u"10.0.0.9"_s, u"10.0.0.9"_s}, true, u"10.0.0.9"_s},
        // The command acts on the selected row; only the menu tests for the marker.
        {"a marked text, by the command itself",
         {u"10.0.0.1"_s, u"~Request Timed Out."_s},
         true,
         u"~Request Timed Out."_s},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Different from every expected text and ending in a newline, so a command that did
        // nothing, or appended to the old content, is noticed.
        clipboard->setText(u"something else\n"_s);
        FWindow->SetPanelText(0, u" Ready"_s);
        Rows({{u"10.9.9.9"_s, u"other"_s}, c.row}, 1);
        OpenPopupMenu();
        QAction* item = Driver().Command(c.hostCommand ? "CopyHostName" : "CopyIPaddress");
        // Triggering a disabled QAction does nothing. The marked text disables the host item, so
        // for that case the handler is called directly to show that it copies the cell without
        // looking at the marker.
        if (item->isEnabled())
            item->trigger(); // as the user clicks it
        else if (c.hostCommand)
            FWindow->CopyHostNameClick(); // the row changed after the menu opened
        else
            FWindow->CopyIPaddressClick();

        const QMimeData* data = clipboard->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->hasText());
        EXPECT_EQ(data->text(), c.copied);
        // Compares the raw bytes offered to other programs, so an added line break or terminating
        // zero would fail.
        EXPECT_EQ(data->data(u"text/plain"_s), c.copied.toUtf8()) << "nothing added";
        // The report goes to panel 1 and begins with a blank. Panel 0 must keep the text it was
        // given before the command.
        EXPECT_EQ(FWindow->PanelText(1), u" Copied ["_s + c.copied + u"] to Clipboard"_s);
        EXPECT_EQ(FWindow->PanelText(0), u" Ready"_s);
    }
}

TEST_F(ClipboardTest, WithoutASelectedRowTheCommandsDoNothing) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The handlers are called directly, since the menu would have both items disabled without a
    // selection. Each must cope with that state by itself.
    for (void (TTraceRoute::*command)() :
         {&TTraceRoute::CopyIPaddressClick, &TTraceRoute::CopyHostNameClick}) {
        // Known contents for clipboard and panel, so that any write by the command shows up.
        clipboard->setText(u"kept"_s);
        FWindow->SetPanelText(1, u" before"_s);
        Rows({{u"10.0.0.1"_s, u"gateway.example"_s}}, std::nullopt);
        (FWindow.get()->*command)();
        EXPECT_EQ(clipboard->text(), u"kept"_s);
        EXPECT_EQ(FWindow->PanelText(1), u" before"_s);
    }
}

// The user must see which row "Copy ..." acts on while the list's own menu is open; another
// popup (the top panel's menu) hides the selection as any other loss of the focus does.
TEST_F(ClipboardTest, TheSelectedRowStaysHighlightedWhileTheListsMenuIsOpen) {
    Rows({{u"10.0.0.1"_s, u"gateway.example"_s}, {u"10.0.0.2"_s, u"router.example"_s}}, 1);
    QTreeWidget* list = Driver().HopList();
    // The highlight depends on the focus, so the list must really have it before the first check
    // counts.
    list->setFocus();
    ASSERT_TRUE(WaitFor([list] { return list->hasFocus(); }));
    // A selection is invisible when its highlight colour equals the background, so this compares
    // the two. Both colour groups must differ, because Qt can draw the list with the inactive
    // group while a popup is open.
    const auto highlighted = [list] {
        const QPalette& palette = list->palette();
        return palette.color(QPalette::Active, QPalette::Highlight) !=
                   palette.color(QPalette::Active, QPalette::Base) &&
               palette.color(QPalette::Inactive, QPalette::Highlight) !=
                   palette.color(QPalette::Inactive, QPalette::Base);
    };
    ASSERT_TRUE(highlighted());

    QMenu* listMenu = Driver().HopListMenu();
    Driver().RequestHopListMenu(QContextMenuEvent::Mouse, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([&] { return listMenu->isVisible(); }, 5000));
    EXPECT_TRUE(highlighted());
    listMenu->hide();
    // Closing the menu hands the focus back through events, so the test waits for it; checking at
    // once could catch the state in between.
    ASSERT_TRUE(WaitFor([list] { return list->hasFocus(); }));
    EXPECT_TRUE(highlighted());

    QMenu* windowMenu = Driver().WindowMenu();
    // popup() returns at once, unlike exec(), so the test can look at the list while this menu is
    // open.
    windowMenu->popup(FWindow->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(WaitFor([&] { return windowMenu->isVisible(); }, 5000));
    // The counterpart of the check above: the list has lost the focus to a menu that is not its
    // own, so the highlight must be gone. It has to come back when the focus does.
    EXPECT_FALSE(highlighted());
    windowMenu->hide();
    ASSERT_TRUE(WaitFor([list] { return list->hasFocus(); }));
    EXPECT_TRUE(highlighted());
}

} // namespace
