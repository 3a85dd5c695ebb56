// SPDX-License-Identifier: MIT
// The application object: the error box for failed user actions, and the hand-over of the
// workers' notifications into the event loop.
#include "ErrorBox.h"
#include "HopwardenApplication.h"
#include "Thread.h"
#include "WindowTestTools.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace Qt::StringLiterals;

TEST(ErrorBoxTextTest, AppendsAFullStopUnlessTheLastCharacterIsAtMostOne) {
    struct Case {
        QString message;
        QString shown;
    };
    const Case cases[] = {
        {u"Cannot open clipboard"_s, u"Cannot open clipboard."_s},
        {u"Unable to write to /opt/hopwarden/hopwarden.ini"_s,
         u"Unable to write to /opt/hopwarden/hopwarden.ini."_s},
        {u"Done."_s, u"Done."_s},
        {u"Stop!"_s, u"Stop!"_s},
        {u"(see above)"_s, u"(see above)"_s},
        {u"trailing blank "_s, u"trailing blank "_s},
        {u"a dash-"_s, u"a dash-"_s},    // '-' comes before '.'
        {u"a comma,"_s, u"a comma,"_s},  // so does ','
        {u"a slash/"_s, u"a slash/."_s}, // '/' comes after '.'
        {u"Why?"_s, u"Why?."_s},
        {u"digit 0"_s, u"digit 0."_s},
        {u"ends in \u00e9"_s, u"ends in \u00e9."_s},
        {QString(), u"."_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message.toStdString();
}

// What an error box showed, read while it is open and then closed with its OK button.
struct ShownBox {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Reads and closes the next modal message box once it is up.
void CloseNextBox(ShownBox& shown) {
    QTimer::singleShot(0, qApp, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            CloseNextBox(shown);
            return;
        }
        shown = {true, box->icon(), box->windowTitle(), box->text(), box->standardButtons()};
        box->button(QMessageBox::Ok)->click();
    });
}

TEST(ErrorBoxTest, ShowsTheMessageAsACriticalBoxWithOk) {
    ShownBox shown;
    CloseNextBox(shown);
    ShowErrorBox(u"Cannot open clipboard"_s);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.title, u"Hopwarden"_s);
    EXPECT_EQ(shown.text, u"Cannot open clipboard."_s);
    EXPECT_EQ(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(ErrorBoxTest, AFailedUserActionIsShownAndAbandonedOnly) {
    ShownBox shown;
    CloseNextBox(shown);
    bool finishedAfterFailure = false;
    const bool succeeded = RunUserAction([&] {
        throw std::runtime_error("Unable to write to /tmp/x/hopwarden.ini");
        finishedAfterFailure = true;
    });
    EXPECT_FALSE(succeeded);
    EXPECT_FALSE(finishedAfterFailure);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.text, u"Unable to write to /tmp/x/hopwarden.ini."_s);

    bool ran = false;
    EXPECT_TRUE(RunUserAction([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// An object whose event handler fails, like a handler the window does not wrap itself.
class TFailingReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("Cannot open clipboard");
        return QObject::event(event);
    }
};

TEST(ErrorBoxTest, TheApplicationCatchesAFailureEscapingAnEventHandler) {
    ShownBox shown;
    CloseNextBox(shown);
    TFailingReceiver receiver;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&receiver, &event);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.text, u"Cannot open clipboard."_s);
    // The event loop goes on.
    bool later = false;
    QTimer::singleShot(0, qApp, [&] { later = true; });
    EXPECT_TRUE(WaitFor([&] { return later; }, 5000));
}

// A worker whose one hand-over records the thread it ran on.
class TRecordingThread : public TThread {
public:
    std::atomic<bool>* done = nullptr;
    std::thread::id* ranOn = nullptr;

protected:
    void Execute() override {
        Synchronize([this] {
            *ranOn = std::this_thread::get_id();
            *done = true;
        });
    }
};

TEST(HandOverTest, WorkersReachTheMainThreadThroughTheEventLoopAlone) {
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    auto* worker = new TRecordingThread;
    worker->FreeOnTerminate = true;
    worker->done = &done;
    worker->ranOn = &ranOn;
    worker->Resume();
    // Only Qt events are processed here; nothing calls CheckSynchronize directly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    QTest::qWait(20); // let the worker finish and free itself
}

} // namespace
