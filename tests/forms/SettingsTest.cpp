// SPDX-License-Identifier: MIT
// The main window's settings file: first placement, loading, saving on close and from the
// menu, failures, and where the file lives.
#include "ScratchFiles.h"
#include "SettingsLocation.h"
#include "WindowDriver.h"
#include "WindowPlacement.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

// What the options and the placement of a window are.
struct TWindowState {
    // Position and size are those of the outer frame, as the settings file stores them, not of the
    // client area.
    QPoint position;
    QSize size;
    QString address;
    bool resolve;
    int timeout;
    int maxHops;

    // Compares all the fields, so one EXPECT_EQ covers placement and options together.
    bool operator==(const TWindowState&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TWindowState; without it a failed comparison would print raw bytes.
void PrintTo(const TWindowState& s, std::ostream* out) {
    *out << "at " << s.position.x() << ", " << s.position.y() << " size " << s.size.width() << " x "
         << s.size.height() << " target \"" << s.address.toStdString() << "\" resolve " << s.resolve
         << " timeout " << s.timeout << " hops " << s.maxHops;
}

TWindowDriver Driver(TTraceRoute& window) { return TWindowDriver(window); }

// The options are read through the driver, from the controls, so a state tells what the user sees
// and not what the file holds.
TWindowState StateOf(TTraceRoute& window) {
    const TWindowDriver driver(window);
    return {window.frameGeometry().topLeft(),
            window.frameGeometry().size(),
            driver.Target(),
            driver.Resolve(),
            driver.Timeout(),
            driver.MaxHops()};
}

// The text of the next error box, read while it is open and then closed with its OK button.
void ReadNextErrorBox(QString& text, int triesLeft = 2000) {
    // The box runs its own event loop while the caller waits in it, and this timer fires inside
    // that loop. The first try comes at once, the others 5 ms apart, so 2000 retries last about
    // ten seconds. The text is captured by reference and must outlive the retries.
    QTimer::singleShot(triesLeft == 2000 ? 0 : 5, qApp, [&text, triesLeft] {
        // With no modal window, or one of another kind, the cast gives null and both cases are
        // tried again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (triesLeft > 0)
                ReadNextErrorBox(text, triesLeft - 1);
            return;
        }
        // The text is read before the click, because the click closes the box and lets the blocked
        // caller go on.
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

class SettingsTest : public TWindowTest {
protected:
    QString SettingsPath() const { return FSettingsDir.filePath(u"hopwarden.ini"_s); }
    fs::path SettingsFile() const { return SettingsPath().toStdString(); }

    // Takes the window over and hands it back once it is exposed. That does not make it active; a
    // test that types into it waits for activation itself.
    static std::unique_ptr<TTraceRoute> Shown(std::unique_ptr<TTraceRoute> window) {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    // The settings file has to be in place, or absent, before this call, since the tests compare
    // what the new window shows with it.
    static std::unique_ptr<TTraceRoute> NewWindow() {
        return Shown(std::make_unique<TTraceRoute>());
    }
    // Closes the window as the user would; returns whether it went.
    static bool Close(TTraceRoute& window) {
        // A close request can be refused, and then the window stays visible. Saving happens within
        // this call: the tests read the file as soon as it returns.
        window.close();
        return !window.isVisible();
    }
};

TEST_F(SettingsTest, FirstStartIsCentredWithTheDesignValuesAndTheCloseWritesTheFile) {
    ASSERT_FALSE(fs::exists(SettingsFile()));
    auto window = NewWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->size(), QSize(471, 336));
    // The design size 471 x 336 is the client area, while centring goes by the outer frame.
    // Without a frame, on a screen 1280 wide, the left edge is (1280 - 471) / 2 = 404, the half
    // rounded down.
    const QSize outer = window->frameGeometry().size();
    const QPoint centred(screen.x() + (screen.width() - outer.width()) / 2,
                         screen.y() + (screen.height() - outer.height()) / 2);
    // A move may take effect only after the window system has answered, so the place is polled
    // for; the EXPECT_EQ after it prints both points on a failure.
    EXPECT_TRUE(WaitFor([&] { return window->frameGeometry().topLeft() == centred; }, 2000));
    const QRect frame = window->frameGeometry();
    EXPECT_EQ(frame.topLeft(), centred);
    EXPECT_EQ(Driver(*window).Target(), QString());
    EXPECT_FALSE(Driver(*window).Resolve());
    EXPECT_EQ(Driver(*window).MaxHops(), 30);
    EXPECT_EQ(Driver(*window).Timeout(), 2500);
    EXPECT_FALSE(fs::exists(SettingsFile())) << "reading creates nothing";

    ASSERT_TRUE(Close(*window));
    // The whole file is compared, so the order of the keys and their spelling, with "width" in
    // lower case, are fixed here. The numbers are those of the frame read before the close.
    const std::string expected =
        "[Position]\nLeft=" + std::to_string(frame.x()) + "\nTop=" + std::to_string(frame.y()) +
        "\nHeight=" + std::to_string(frame.height()) + "\nwidth=" + std::to_string(frame.width()) +
        "\n\n[Options]\nHostAddress=\nResolveIPs=0\nTimeout=2500\nMaxHops=30\n";
    EXPECT_EQ(ReadWholeFile(SettingsFile()), expected);
}

TEST_F(SettingsTest, ANewWindowComesBackAsTheLastOneWasClosed) {
    auto first = NewWindow();
    first->move(120, 90);
    first->resize(620, 410);
    Driver(*first).SetTarget(u"  host.example  "_s);
    Driver(*first).SetResolve(true);
    Driver(*first).SetTimeout(3300);
    Driver(*first).SetMaxHops(42);
    // The snapshot is taken only after the move has arrived; taken earlier, it could hold a place
    // that the close no longer saves.
    ASSERT_TRUE(WaitFor([&] { return first->frameGeometry().topLeft() == QPoint(120, 90); }));
    const TWindowState saved = StateOf(*first);
    ASSERT_TRUE(Close(*first));
    first.reset();

    auto second = NewWindow();
    // Everything but the target must come back unchanged, so the expectation starts from the saved
    // state.
    TWindowState expected = saved;
    expected.address = u"host.example"_s; // the file's reader drops blanks around values
    EXPECT_EQ(StateOf(*second), expected);
}

TEST_F(SettingsTest, StoredValuesAndTheirDefaults) {
    // The state of a window over a file with only an empty section: at its smallest, the
    // design client area in its frame (these tests run without a window manager: no frame).
    const TWindowState defaults{QPoint(5, 5), QSize(471, 336), u"127.0.0.1"_s, false, 2500, 30};
    struct Case {
        const char* name;
        std::string file;
        // Edits a copy of the defaults, so each case names just what its file changes; an empty
        // body means that the stored values are ignored or brought back to the defaults.
        std::function<void(TWindowState&)> differs; // from defaults
    };
    // A number that does not parse as a whole gives the default: MaxHops=12x becomes 30 and not
    // 12. One beyond 32 bits does the same: 4294967296 neither wraps to 0 nor is held to the upper
    // limit, but gives 2500. Placement depends on the title bar: Left=-100 with Top=50 stays,
    // while Top=-50 sends the window to 0, 0. The cases count on a screen 1280 pixels wide.
    const Case cases[] = {
        {"only an empty Position section", "[Position]\n", [](TWindowState&) {}},
        {"an empty file", "", [](TWindowState&) {}},
        {"placement and options",
         "[Position]\nLeft=30\nTop=40\nHeight=500\nwidth=700\n"
         "[Options]\nHostAddress=router.example\nResolveIPs=1\nTimeout=700\nMaxHops=12\n",
         [](TWindowState& s) {
             // The file lists Height before width, QSize takes the width first: Height=500 and
             // width=700 make 700 x 500.
             s = {QPoint(30, 40), QSize(700, 500), u"router.example"_s, true, 700, 12};
         }},
        {"names in any letter case",
         "[position]\nLEFT=30\ntop=40\nWidth=700\nheight=500\n"
         "[OPTIONS]\nhostaddress=x\nresolveips=1\n",
         [](TWindowState& s) {
             // Section and key names match whatever their case. Timeout and MaxHops are missing
             // from this file and keep their defaults.
             s.position = QPoint(30, 40);
             s.size = QSize(700, 500);
             s.address = u"x"_s;
             s.resolve = true;
         }},
        {"sizes below the minimum", "[Position]\nwidth=100\nHeight=-5\n", [](TWindowState&) {}},
        {"a place partly off the screen", "[Position]\nLeft=-100\nTop=50\n",
         [](TWindowState& s) { s.position = QPoint(-100, 50); }},
        {"a place with the title bar above the screen", "[Position]\nLeft=-100\nTop=-50\n",
         [](TWindowState& s) { s.position = QPoint(0, 0); }},
        {"a place beside the screen", "[Position]\nLeft=3000\nTop=40\n",
         [](TWindowState& s) { s.position = QPoint(1280 - 471, 40); }},
        {"an empty target", "[Options]\nHostAddress=\n",
         [](TWindowState& s) { s.address.clear(); }},
        {"a quoted target", "[Options]\nHostAddress=\"  spaced  \"\n",
         [](TWindowState& s) { s.address = u"  spaced  "_s; }},
        {"a 3000-character target", "[Options]\nHostAddress=" + std::string(3000, 'h') + "\n",
         [](TWindowState& s) { s.address = QString(2047, u'h'); }},
        {"a target in UTF-8",
         "[Options]\nHostAddress=b\xC3\xBC"
         "cher.example\n",
         [](TWindowState& s) { s.address = u"b\u00FCcher.example"_s; }},
        {"empty numbers", "[Options]\nTimeout=\nMaxHops=\nResolveIPs=\n", [](TWindowState&) {}},
        {"malformed numbers", "[Options]\nTimeout=abc\nMaxHops=12x\nResolveIPs=true\n",
         [](TWindowState&) {}},
        {"hexadecimal numbers", "[Options]\nTimeout=0x3E8\nMaxHops=$10\n",
         [](TWindowState& s) {
             // Both hexadecimal prefixes are read: 0x3E8 is 3 * 256 + 14 * 16 + 8 = 1000, and $10
             // is 16.
             s.timeout = 1000;
             s.maxHops = 16;
         }},
        {"options below their limits", "[Options]\nTimeout=50\nMaxHops=0\n",
         [](TWindowState& s) {
             // Numbers that parse but lie too low are raised to the limit and not replaced by the
             // default: 50 becomes 100 and 0 becomes 1.
             s.timeout = 100;
             s.maxHops = 1;
         }},
        {"options above their limits", "[Options]\nTimeout=99999\nMaxHops=999\n",
         [](TWindowState& s) {
             // The upper limits work the same way: 99999 becomes 10000 and 999 becomes 255.
             s.timeout = 10000;
             s.maxHops = 255;
         }},
        {"numbers beyond 32 bits", "[Options]\nTimeout=4294967296\nMaxHops=-2147483649\n",
         [](TWindowState&) {}},
        {"any other number ticks the box", "[Options]\nResolveIPs=2\n",
         [](TWindowState& s) { s.resolve = true; }},
        {"minus one ticks the box", "[Options]\nResolveIPs=-1\n",
         [](TWindowState& s) { s.resolve = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the file before its window is made, so no case sees the values of
        // the one before.
        WriteWholeFile(SettingsFile(), c.file);
        TWindowState expected = defaults;
        c.differs(expected);
        auto window = NewWindow();
        // Polls until the placement has settled; the comparison below then shows both states in
        // full if they still differ.
        EXPECT_TRUE(WaitFor([&] { return StateOf(*window) == expected; }, 2000));
        EXPECT_EQ(StateOf(*window), expected);
        window.reset(); // gone without a close request: the file stays as it was
        // Loading must not write anything back, not even where values were corrected on the way
        // in.
        EXPECT_EQ(ReadWholeFile(SettingsFile()), c.file);
    }
}

// A save changes values in place: a key that exists keeps its line, a missing one is added at the
// end of its section, and comments, other sections and line ends stay.
TEST_F(SettingsTest, SavingKeepsEverythingElseInTheFile) {
    // This text has CRLF line ends, blanks around an equals sign, a foreign section between the
    // two known ones and several keys missing, so that each of those rules is put to use.
    WriteWholeFile(SettingsFile(), "; kept as it is\r\n"
                                   "[Position]\r\n"
                                   "Left = 10\r\n"
                                   "[Recent]\r\n"
                                   "Target1=old.example\r\n"
                                   "[Options]\r\n"
                                   "; the target\r\n"
                                   "HostAddress=old.example\r\n");
    auto window = NewWindow();
    window->move(11, 12);
    window->resize(500, 400);
    Driver(*window).SetTarget(u"new.example"_s);
    // Save Settings writes the frame as it is at that moment, so the move has to have arrived
    // first.
    ASSERT_TRUE(WaitFor([&] { return window->frameGeometry().topLeft() == QPoint(11, 12); }));
    Driver(*window).Trigger("SaveSettings");
    EXPECT_TRUE(window->isVisible()) << "Save Settings does nothing else";
    // "Left = 10" turns into "Left =11": what stands before the equals sign is kept with its
    // blank, and all that follows it is replaced. Top, Height and width are new and go in before
    // [Recent], where their section ends.
    EXPECT_EQ(ReadWholeFile(SettingsFile()), "; kept as it is\r\n"
                                             "[Position]\r\n"
                                             "Left =11\r\n"
                                             "Top=12\r\n"
                                             "Height=400\r\n"
                                             "width=500\r\n"
                                             "[Recent]\r\n"
                                             "Target1=old.example\r\n"
                                             "[Options]\r\n"
                                             "; the target\r\n"
                                             "HostAddress=new.example\r\n"
                                             "ResolveIPs=0\r\n"
                                             "Timeout=2500\r\n"
                                             "MaxHops=30\r\n");
}

// The limit is applied on reading, not on saving: 999 goes into the file as typed, and the next
// window brings it down to 255.
TEST_F(SettingsTest, ATypedHopCountIsSavedAsTypedAndShownWithinItsLimitNextTime) {
    auto first = NewWindow();
    first->activateWindow();
    // Typed keys reach only an active window; being exposed is not enough.
    ASSERT_TRUE(QTest::qWaitForWindowActive(first.get()));
    Driver(*first).TypeMaxHops(u"999"_s);
    // Without this the test would prove little: the field must still show 999, uncorrected, when
    // the close saves it.
    ASSERT_EQ(Driver(*first).MaxHopsText(), u"999"_s);
    ASSERT_TRUE(Close(*first));
    first.reset();
    // The line ends on both sides make this match the whole line, not part of a longer number or
    // key.
    EXPECT_NE(ReadWholeFile(SettingsFile()).find("\nMaxHops=999\n"), std::string::npos);

    auto second = NewWindow();
    EXPECT_EQ(Driver(*second).MaxHops(), 255);
    EXPECT_EQ(Driver(*second).MaxHopsText(), u"255"_s);
}

// Closing and Save Settings both have to report a failed save, keep the window with its typed
// values and leave the file as it was, and both have to work again once writing is possible.
TEST_F(SettingsTest, AFolderThatTakesNoWritesKeepsTheWindowOpenAndLosesNothing) {
    struct Case {
        const char* name;
        bool closeRequest; // else Save Settings
    };
    const Case cases[] = {{"close request", true}, {"Save Settings", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path folder = scratch / "program";
        fs::create_directory(folder);
        const fs::path file = folder / "hopwarden.ini";
        const std::string original = "; hand-made\n[Position]\nLeft=40\nTop=30\n[Extra]\nk=v\n";
        WriteWholeFile(file, original);
        ::chmod(file.c_str(), 0444);
        ::chmod(folder.c_str(), 0555);
        // The path has to be set before the window is made, so that it loads from this file and
        // later tries to save there.
        TTraceRoute::SetSettingsFileOverride(QString::fromStdString(file.string()));

        auto window = NewWindow();
        Driver(*window).SetTarget(u"typed.example"_s);
        Driver(*window).SetMaxHops(77);
        QString shown;
        {
            // Root is not held back by the modes 0444 and 0555, so the failing save has to run
            // while this object lives. The block ends before the modes are opened up again.
            UnprivilegedFiles asUser;
            ASSERT_TRUE(asUser.Active());
            // Has to be armed before the request: close and Trigger return only after the error
            // box is gone, and nothing else here would press its button.
            ReadNextErrorBox(shown);
            if (c.closeRequest)
                window->close();
            else
                Driver(*window).Trigger("SaveSettings");
        }
        EXPECT_EQ(shown, u"Unable to write to "_s + QString::fromStdString(file.string()) + u"."_s);
        EXPECT_TRUE(window->isVisible()) << "the close request is abandoned";
        EXPECT_EQ(Driver(*window).Target(), u"typed.example"_s);
        EXPECT_EQ(Driver(*window).MaxHops(), 77);
        EXPECT_EQ(ReadWholeFile(file), original);
        // Only hopwarden.ini may be in the folder.
        EXPECT_EQ(FileCount(folder), 1u) << "no temporary file left behind";

        // Once the folder and the file take writes, the next request goes through.
        ::chmod(folder.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        if (c.closeRequest)
            EXPECT_TRUE(Close(*window));
        else
            Driver(*window).Trigger("SaveSettings");
        // Read after the second request, which had no new input: the target typed before the
        // failure was still in the window and is now saved.
        const std::string saved = ReadWholeFile(file);
        EXPECT_NE(saved.find("HostAddress=typed.example\n"), std::string::npos);
        EXPECT_NE(saved.find("[Extra]\nk=v\n"), std::string::npos);
        // rfind with position 0 can match only at the start, so this checks that the file still
        // begins with its comment.
        EXPECT_EQ(saved.rfind("; hand-made\n", 0), 0u);
        window.reset();
        // The override belongs to the class and not to one window, so it is set back before the
        // scratch folder of this case goes away.
        TTraceRoute::SetSettingsFileOverride(SettingsPath());
    }
}

// Neither config nor hopwarden exists below the scratch folder, so the save has to create both
// levels before it can write the file.
TEST_F(SettingsTest, TheFirstSaveCreatesTheUsersSettingsFolder) {
    ScratchDir scratch;
    const fs::path file = scratch / "config" / "hopwarden" / "hopwarden.ini";
    TTraceRoute::SetSettingsFileOverride(QString::fromStdString(file.string()));
    auto window = NewWindow();
    ASSERT_TRUE(Close(*window));
    EXPECT_TRUE(fs::exists(file));
}

// Stored sizes are outer frames; the window sizes its client area. With any frame, a size
// saved from a window comes back as the same numbers, and one below the smallest frame (the
// design client area in that frame) comes back as that frame.
TEST(WindowPlacementTest, StoredSizesComeBackAsTheSameFrame) {
    const QSize minimumClient(471, 336);
    // The first frame is that of a window without decorations, as in a session with no window
    // manager.
    const QSize frames[] = {QSize(0, 0), QSize(2, 25), QSize(8, 27), QSize(12, 40)};
    for (const QSize& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        const QSize smallest = minimumClient + frame;
        struct Case {
            QSize stored;
            QSize comesBack;
        };
        // With the frame 8 x 27 the smallest outer size is 479 x 363. A stored 800 x 600 then
        // gives a client area of 792 x 573 and comes back as 800 x 600, while 900 x 10 comes back
        // as 900 x 363: width and height are raised separately.
        const Case cases[] = {
            {smallest, smallest},
            {smallest + QSize(1, 1), smallest + QSize(1, 1)},
            {QSize(473, 361).expandedTo(smallest), QSize(473, 361).expandedTo(smallest)},
            {QSize(800, 600), QSize(800, 600)},
            {QSize(0, 0), smallest},
            {QSize(100, -5), smallest},
            {QSize(900, 10), QSize(900, smallest.height())},
        };
        for (const Case& c : cases) {
            // Returns a client size, so the frame is added again before the comparison with stored
            // sizes.
            const QSize client = ClientSizeFor(c.stored, frame, minimumClient);
            EXPECT_EQ(client + frame, c.comesBack) << testing::PrintToString(c.stored);
            // Saved again and read back once more: nothing creeps.
            EXPECT_EQ(ClientSizeFor(client + frame, frame, minimumClient), client);
        }
    }
}

TEST(WindowPlacementTest, TheFrameIsCentredOnTheScreen) {
    struct Case {
        QRect screen;
        QSize frame;
        QPoint position;
    };
    // The first two give the same place: (1280 - 473) / 2 is 403.5 and (1280 - 474) / 2 is 403.
    // The third adds the origin of its screen, 1920. In the last the frame is larger than the
    // screen, and the negative offsets are raised to 0 to keep the title bar in view.
    const Case cases[] = {
        {QRect(0, 0, 1280, 1024), QSize(473, 361), QPoint(403, 331)},
        {QRect(0, 0, 1280, 1024), QSize(474, 362), QPoint(403, 331)}, // halves rounded down
        {QRect(1920, 0, 1024, 768), QSize(479, 363), QPoint(1920 + 272, 202)},
        {QRect(0, 0, 400, 300), QSize(479, 363), QPoint(0, 0)}, // never off the top left
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentredFramePosition(c.screen, c.frame), c.position)
            << testing::PrintToString(c.screen) << " " << testing::PrintToString(c.frame);
}

// A stored frame that the screens attached now would not show usably (its title bar out of
// reach, or too little of it visible) goes onto the nearest screen; one they show stays put.
TEST(WindowPlacementTest, AFrameOffEveryScreenGoesOntoTheNearestOne) {
    const QRect laptop(0, 0, 1280, 1024);
    // Begins where the laptop's screen ends, at x = 1280, and is taller by 56 pixels, so the lower
    // limit depends on which screen a frame is nearest to.
    const QRect rightMonitor(1280, 0, 1920, 1080);
    // The smallest outer frame; a frame is not made smaller than this even when the screen is.
    const QSize minimum(479, 363);
    struct Case {
        const char* name;
        QList<QRect> screens;
        QRect stored;
        QRect placed;
    };
    // A moved frame goes just far enough to lie inside the nearest screen: a left edge of 3000
    // becomes 1280 - 600 = 680, and a top of 1015 becomes 1024 - 400 = 624. On the right monitor
    // 3500 becomes 1280 + 1920 - 600 = 2600. A frame larger than the screen shrinks to it, 1800 x
    // 1100 to 1024 x 768, but not below the minimum, so on a 400 x 300 screen it keeps 479 x 363
    // at 0, 0.
    const Case cases[] = {
        // Kept to the pixel.
        {"well inside", {laptop}, QRect(30, 40, 700, 500), QRect(30, 40, 700, 500)},
        {"on the second monitor",
         {laptop, rightMonitor},
         QRect(2000, 300, 600, 400),
         QRect(2000, 300, 600, 400)},
        {"across both monitors",
         {laptop, rightMonitor},
         QRect(1000, 100, 600, 400),
         QRect(1000, 100, 600, 400)},
        {"partly off the left, title bar in reach",
         {laptop},
         QRect(-300, 40, 600, 400),
         QRect(-300, 40, 600, 400)},
        {"mostly below, title bar in reach",
         {laptop},
         QRect(100, 900, 600, 400),
         QRect(100, 900, 600, 400)},
        // Moved.
        {"beside: a monitor unplugged since",
         {laptop},
         QRect(3000, 200, 600, 400),
         QRect(680, 200, 600, 400)},
        {"beside, on the left", {laptop}, QRect(-2000, 200, 600, 400), QRect(0, 200, 600, 400)},
        {"only a corner showing", {laptop}, QRect(1235, 300, 600, 400), QRect(680, 300, 600, 400)},
        {"above: the title bar out of reach",
         {laptop},
         QRect(100, -50, 600, 400),
         QRect(100, 0, 600, 400)},
        {"below", {laptop}, QRect(100, 1015, 600, 400), QRect(100, 624, 600, 400)},
        {"off the right of the right monitor",
         {laptop, rightMonitor},
         QRect(3500, 300, 600, 400),
         QRect(2600, 300, 600, 400)},
        {"below the taller monitor of two",
         {laptop, rightMonitor},
         QRect(1400, 1200, 600, 400),
         QRect(1400, 680, 600, 400)},
        {"a smaller screen now",
         {QRect(0, 0, 1024, 768)},
         QRect(1500, 900, 800, 600),
         QRect(224, 168, 800, 600)},
        {"a smaller screen than the stored size",
         {QRect(0, 0, 1024, 768)},
         QRect(1500, 900, 1800, 1100),
         QRect(0, 0, 1024, 768)},
        {"a screen smaller than the window can be",
         {QRect(0, 0, 400, 300)},
         QRect(900, 900, 600, 400),
         QRect(0, 0, 479, 363)},
        // Saved at 2560 x 1440 logical pixels; the scale went from 1 to 2 since.
        {"a scale change",
         {QRect(0, 0, 1280, 720)},
         QRect(2000, 1000, 600, 400),
         QRect(680, 320, 600, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = FrameOnScreen(c.stored, c.screens, minimum);
        EXPECT_EQ(placed, c.placed);
        // The two functions must agree: a frame counts as reachable exactly when FrameOnScreen
        // leaves it alone.
        EXPECT_EQ(FrameReachable(c.stored, c.screens), placed == c.stored);
        EXPECT_TRUE(FrameReachable(placed, c.screens)) << "usable where it went";
        // Placing twice must equal placing once, or the window would wander a little with every
        // start.
        EXPECT_EQ(FrameOnScreen(placed, c.screens, minimum), placed) << "it stays there";
    }
}

// Reading and writing are decided separately. A file beside the program that the user cannot write
// is still read as long as there is no file of their own, but saves go to the user's folder; once
// the own file exists, it serves both.
TEST(SettingsLocationTest, BesideTheProgramOnlyWhereThisUserCanWriteThere) {
    // The values index the places array below, so their order and that of the array have to match.
    enum Place { kBeside, kOwn };
    struct Case {
        const char* name;
        mode_t programFolderMode;
        int besideFileMode; // -1: no file beside the program
        bool ownFileExists;
        Place readFrom;
        Place writeTo;
    };
    const Case cases[] = {
        {"a writable program folder", 0777, -1, false, kBeside, kBeside},
        {"a writable file beside the program in a read-only folder", 0555, 0666, false, kBeside,
         kBeside},
        {"a read-only program folder without the file", 0555, -1, false, kOwn, kOwn},
        {"a shared file this user cannot write gives the starting values", 0555, 0444, false,
         kBeside, kOwn},
        {"the same in a folder that takes new files", 0777, 0444, false, kBeside, kOwn},
        {"the user's own file, once it exists, replaces the shared one", 0555, 0444, true, kOwn,
         kOwn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path program = scratch / "bin";
        const fs::path config = scratch / "config";
        // The user's folder exists in each case, with or without the file, so it is the file that
        // makes the difference.
        fs::create_directories(config / "hopwarden");
        fs::create_directory(program);
        if (c.besideFileMode >= 0) {
            WriteWholeFile(program / "hopwarden.ini", "");
            ::chmod((program / "hopwarden.ini").c_str(), static_cast<mode_t>(c.besideFileMode));
        }
        if (c.ownFileExists)
            WriteWholeFile(config / "hopwarden" / "hopwarden.ini", "");
        ::chmod(program.c_str(), c.programFolderMode);
        const QString programDir = QString::fromStdString(program.string());
        const QString configDir = QString::fromStdString(config.string());
        const QString places[] = {programDir + u"/hopwarden.ini"_s,
                                  configDir + u"/hopwarden/hopwarden.ini"_s};

        // Made only after the files and modes are set up, because from here on the mode bits have
        // to count, even in a run as root.
        UnprivilegedFiles asUser;
        ASSERT_TRUE(asUser.Active());
        EXPECT_EQ(SettingsFilesAt(programDir, configDir).readFrom, places[c.readFrom]);
        EXPECT_EQ(SettingsFilesAt(programDir, configDir).writeTo, places[c.writeTo]);
    }
}

// A settings file beside the program that an administrator left there and this user cannot
// write: the window starts from it, saves into the user's own file, and from then on reads
// that one. The shared file is never touched.
TEST_F(SettingsTest, ASharedFileThisUserCannotWriteGivesWayToTheUsersOwn) {
    ScratchDir scratch;
    const fs::path program = scratch / "bin";
    const fs::path config = scratch / "config";
    fs::create_directory(program);
    // Only config itself is made; its hopwarden folder is left for the first save to create.
    fs::create_directory(config);
    const fs::path shared = program / "hopwarden.ini";
    const std::string sharedText =
        "[Position]\nLeft=40\nTop=30\n[Options]\nHostAddress=shared.example\nMaxHops=20\n";
    WriteWholeFile(shared, sharedText);
    ::chmod(shared.c_str(), 0444);
    ::chmod(program.c_str(), 0755);
    ::chmod(config.c_str(), 0777);
    const fs::path own = config / "hopwarden" / "hopwarden.ini";
    TTraceRoute::SetSettingsFileOverride(QString());
    // Set before the first window is made, so that it looks for its settings in these two folders.
    TTraceRoute::SetSettingsFolders(QString::fromStdString(program.string()),
                                    QString::fromStdString(config.string()));

    // Lives to the end of the test, so both windows load and save without root's rights.
    UnprivilegedFiles asUser;
    ASSERT_TRUE(asUser.Active());
    {
        auto first = NewWindow();
        EXPECT_EQ(Driver(*first).Target(), u"shared.example"_s);
        EXPECT_EQ(Driver(*first).MaxHops(), 20);
        Driver(*first).SetTarget(u"mine.example"_s);
        EXPECT_TRUE(Close(*first)) << "the close goes ahead";
    }
    EXPECT_EQ(ReadWholeFile(shared), sharedText);
    const std::string saved = ReadWholeFile(own);
    EXPECT_NE(saved.find("HostAddress=mine.example\n"), std::string::npos) << saved;
    // The user changed only the target; the hop count was taken over from the shared file, because
    // a save writes all the options and not just the changed ones.
    EXPECT_NE(saved.find("MaxHops=20\n"), std::string::npos) << saved;

    // Both files exist now and name different targets, so the target tells which of them was read.
    auto second = NewWindow();
    EXPECT_EQ(Driver(*second).Target(), u"mine.example"_s);

    // Where the user's own file cannot be written either, the failure shows as before and the
    // window stays open.
    ::chmod(own.c_str(), 0444);
    ::chmod(own.parent_path().c_str(), 0555);
    QString shown;
    // Armed before the close, which does not return until the box has been answered.
    ReadNextErrorBox(shown);
    second->close();
    // The message names the user's own file: the save does not fall back to the shared one.
    EXPECT_EQ(shown, u"Unable to write to "_s + QString::fromStdString(own.string()) + u"."_s);
    EXPECT_TRUE(second->isVisible()) << "the close request is abandoned";
    EXPECT_EQ(ReadWholeFile(shared), sharedText);
}

// The program folder takes no writes and holds no settings file, so the choice has to fall on the
// user's folder.
TEST(SettingsLocationTest, TheUsersFolderFollowsXdgConfigHome) {
    ScratchDir scratch;
    const fs::path program = scratch / "bin";
    fs::create_directory(program);
    ::chmod(program.c_str(), 0555);
    const QString config = QString::fromStdString((scratch / "xdg").string());
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing; the isNull test below needs that difference to restore the exact state.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    // Has to be asked while the variable holds the test's value; the result is kept for the checks
    // after the variable is restored.
    const QString configFolder = UsualUserConfigDirectory();
    TSettingsFiles chosen;
    {
        UnprivilegedFiles asUser;
        ASSERT_TRUE(asUser.Active());
        chosen = SettingsFilesAt(QString::fromStdString(program.string()), configFolder);
    }
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    // The xdg folder is never created: the answer is a path worked out from the variable, and
    // hopwarden/hopwarden.ini is added below it.
    EXPECT_EQ(configFolder, config);
    EXPECT_EQ(chosen.writeTo, config + u"/hopwarden/hopwarden.ini"_s);
    EXPECT_EQ(UsualProgramDirectory(), QCoreApplication::applicationDirPath());
}

} // namespace
