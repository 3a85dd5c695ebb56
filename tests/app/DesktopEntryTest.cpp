// SPDX-License-Identifier: MIT
// The window as a desktop sees it, under a real window manager on an X server of the test's
// own: its class is the one its desktop entry names, so that a dock matches the two; and
// "--version" and "--help" print and end without ever creating a window.
#include "LabDesktop.h"
#include "LabProcess.h"
#include "ScratchFiles.h"
#include "SkipAllTests.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A key's value in the "[Desktop Entry]" group of a desktop file, or none.
std::optional<std::string> DesktopEntryValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.starts_with('['))
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// A connection of the test's own to the managed display, which watches the root window for
// windows created on it.
class TXWatch {
public:
    TXWatch() : FConnection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(FConnection) != 0)
            return;
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(FConnection);
    }
    ~TXWatch() { xcb_disconnect(FConnection); }
    TXWatch(const TXWatch&) = delete;
    TXWatch& operator=(const TXWatch&) = delete;

    bool Connected() const { return xcb_connection_has_error(FConnection) == 0; }

    // How many windows were created on the display since the last call.
    int CreatedWindows() {
        Sync();
        int created = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            if ((event->response_type & 0x7f) == XCB_CREATE_NOTIFY)
                ++created;
            std::free(event);
        }
        return created;
    }

    // The WM_CLASS halves (instance, class) of the managed window of process pid, once the
    // window manager lists it; none after the time given.
    std::optional<std::pair<std::string, std::string>> WindowClassOf(pid_t pid,
                                                                     std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (xcb_window_t window :
                 Property<xcb_window_t>(FRoot, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
                const auto pids =
                    Property<std::uint32_t>(window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
                if (pids.size() != 1 || pids[0] != static_cast<std::uint32_t>(pid))
                    continue;
                const auto text = Property<char>(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                const std::string both(text.begin(), text.end());
                const std::size_t split = both.find('\0');
                if (split == std::string::npos)
                    return std::nullopt;
                return std::make_pair(both.substr(0, split), std::string(both.c_str() + split + 1));
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    // A round trip: every event the server sent before it has arrived.
    void Sync() {
        std::free(
            xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    template <typename T>
    std::vector<T> Property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection, xcb_get_property(FConnection, 0, window, name, type, 0, 4096), nullptr);
        std::vector<T> values;
        if (reply != nullptr) {
            const T* data = static_cast<const T*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / sizeof(T));
        }
        std::free(reply);
        return values;
    }

    xcb_connection_t* FConnection;
    xcb_window_t FRoot = XCB_WINDOW_NONE;
};

class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a folder of its own: its settings file goes beside it.
        FProgram = FScratch / "hopwarden";
        fs::copy_file(HOPWARDEN_PATH, FProgram);
        ASSERT_TRUE(FWatch.Connected());
        FWatch.CreatedWindows();
    }

    ScratchDir FScratch;
    fs::path FProgram;
    TXWatch FWatch;
};

TEST_F(DesktopEntryTest, TheWindowsClassIsTheOneItsDesktopEntryNames) {
    const fs::path entry = HOPWARDEN_DESKTOP_ENTRY;
    ASSERT_TRUE(fs::exists(entry)) << entry;
    const std::optional<std::string> wmClass = DesktopEntryValue(entry, "StartupWMClass");
    ASSERT_TRUE(wmClass.has_value()) << "the desktop entry names no window class";

    TLabProcess window({FProgram.string()});
    const auto windowClass = FWatch.WindowClassOf(window.Pid(), 30s);
    window.Stop();
    ASSERT_TRUE(windowClass.has_value()) << "no managed window of the program";
    EXPECT_EQ(windowClass->second, *wmClass);
    EXPECT_EQ(windowClass->first, "hopwarden") << "the instance: the program's name";
    // The entry's own name, which Wayland compositors match the window's app id against.
    EXPECT_EQ(entry.stem().string(), HOPWARDEN_APP_ID);
}

TEST_F(DesktopEntryTest, VersionAndHelpPrintAndEndWithoutAWindow) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string outputStart;
    } cases[] = {
        {"version", {"--version"}, "hopwarden "},
        {"help", {"--help"}, "usage: hopwarden"},
        {"short help", {"-h"}, "usage: hopwarden"},
        {"help among other words", {"somefile", "--help", "--version"}, "usage: hopwarden"},
        {"version after a Qt option", {"-platform", "xcb", "--version"}, "hopwarden "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{FProgram.string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const TLabCommandResult result = LabRun(command, {}, 20s);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_TRUE(result.output.starts_with(c.outputStart)) << result.output;
        EXPECT_EQ(FWatch.CreatedWindows(), 0);
    }
    // The watch sees a window when one is made: the program without those options.
    TLabProcess window({FProgram.string(), "somefile"});
    EXPECT_TRUE(FWatch.WindowClassOf(window.Pid(), 30s).has_value());
    window.Stop();
    EXPECT_GT(FWatch.CreatedWindows(), 0);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RunWithFixtureOrSkip<TLabDisplay>(kNoLabDisplay, [] { return RUN_ALL_TESTS(); });
}
