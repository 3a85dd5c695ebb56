// SPDX-License-Identifier: MIT
// The whole trace out of the window: "Copy All" onto the clipboard and "Save Report..."
// through the file dialog, in each format, read back (JSON and CSV by Python's parsers).
#include "PythonRun.h"
#include "ScratchFiles.h"
#include "ScriptedTraceServices.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

// Runs step on the next modal window once it is up (a file dialog, an error box) until step
// says it is done with it.
void OnModal(std::function<bool(QWidget*)> step, int triesLeft = 2000) {
    QTimer::singleShot(5, qApp, [step = std::move(step), triesLeft]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if ((modal == nullptr || !step(modal)) && triesLeft > 0)
            OnModal(std::move(step), triesLeft - 1);
    });
}

// Reads the error box that follows a failed save into message and closes it; confirms the
// replacement of a file that exists on the way.
void ReadErrorBox(QString& message) {
    OnModal([&message](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr)
            return false;
        if (QAbstractButton* replace = box->button(QMessageBox::Yes)) {
            replace->click();
            return false;
        }
        message = box->text();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
}

class ReportTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        FNetwork.addresses["route.example"] = "192.0.2.9";
        FNetwork.answers = RouterPath(3, 3, "192.0.2.9");
        FNetwork.answers.erase(2); // hop 2 draws no answer
        FNetwork.names = {{"10.0.0.1", "r1.example"}, {"192.0.2.9", "route.example"}};
        FWindow = ShownWindow(FNetwork);
        TWindowDriver driver(*FWindow);
        driver.SetTarget(u"route.example"_s);
        driver.SetResolve(true);
        driver.ClickTrace();
        ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
        ASSERT_EQ(driver.RowCount(), 3);
    }

    // Saves through the dialog as the user does: the type chosen, the name typed, Save.
    void SaveAs(const QString& filter, const QString& path, QString* errorBox = nullptr) {
        OnModal([filter, path, errorBox](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr)
                return false;
            dialog->selectNameFilter(filter);
            Q_EMIT dialog->filterSelected(filter);
            dialog->selectFile(path);
            if (errorBox != nullptr)
                ReadErrorBox(*errorBox);
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        // The window's shortcut reaches an active window: after a box, activation comes back.
        FWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        QTest::keyClick(FWindow.get(), Qt::Key_S, Qt::ControlModifier);
    }

    TScriptedTraceServices FNetwork;
    std::unique_ptr<TTraceRoute> FWindow;
    ScratchDir FFolder;
};

TEST_F(ReportTest, CopyAllPutsTheWholeTraceOnTheClipboard) {
    QTest::keyClick(FWindow.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString text = QGuiApplication::clipboard()->text();
    const QRegularExpression expected(
        u"^Target: route\\.example\\n"
        "Address: 192\\.0\\.2\\.9 \\(ipv4\\)\\n"
        "Started: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\n"
        "Outcome: Target Reached \\(3 Hops\\)\\n"
        "\\n"
        "001\\t10\\.0\\.0\\.1\\tr1\\.example\\t1\\.000 ms\\n"
        "002\\t\\*\\t~[^\\t]+\\t\\*\\n"
        "003\\t192\\.0\\.2\\.9\\troute\\.example\\t3\\.000 ms\\n$"_s);
    EXPECT_TRUE(expected.match(text).hasMatch()) << text;
    EXPECT_EQ(FWindow->PanelText(1), u" Copied Report to Clipboard"_s);
}

TEST_F(ReportTest, SaveReportWritesEachFormatThatItsReaderTakes) {
    const char* const jsonScript = "import json, sys\n"
                                   "v = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                   "print(v['target'], v['address'], v['outcome']['result'],\n"
                                   "      [h['address'] for h in v['hops']])\n";
    const char* const csvScript =
        "import csv, io, sys\n"
        "text = sys.stdin.buffer.read().decode('utf-8')\n"
        "rows = list(csv.DictReader(io.StringIO(text, newline=''), strict=True))\n"
        "print(len(rows), rows[0]['target'], [r['hop_address'] for r in rows])\n";
    const struct {
        const char* name;
        QString filter;
        const char* typed; // the name typed into the dialog
        const char* written;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"text", u"Text report (*.txt)"_s, "trace.txt", "trace.txt",
         [this](const std::string& file) {
             EXPECT_EQ(file, FWindow->LastTraceReport(TTraceFormat::Text));
             EXPECT_TRUE(file.starts_with("Target: route.example\n")) << file;
         }},
        {"JSON, its suffix from the chosen type", u"JSON report (*.json)"_s, "trace", "trace.json",
         [&](const std::string& file) {
             EXPECT_EQ(RunPython(jsonScript, file),
                       "route.example 192.0.2.9 target_reached ['10.0.0.1', None, "
                       "'192.0.2.9']\n");
         }},
        {"CSV, by the name's suffix", u"Text report (*.txt)"_s, "trace.csv", "trace.csv",
         [&](const std::string& file) {
             EXPECT_EQ(RunPython(csvScript, file),
                       "3 route.example ['10.0.0.1', '', '192.0.2.9']\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveAs(c.filter, QString::fromStdString((FFolder / c.typed).string()));
        const fs::path written = FFolder / c.written;
        ASSERT_TRUE(WaitFor([&] { return fs::exists(written); }, 5000));
        c.check(ReadWholeFile(written));
        EXPECT_EQ(FWindow->PanelText(1),
                  u" Saved Report to "_s + QString::fromStdString(written.string()));
    }
}

// A save that fails says why in the error box; the rows, the file that was there and the
// commands stay as they were, and the next save works.
TEST_F(ReportTest, AFailedSaveSaysWhyAndLosesNothing) {
    const fs::path missingFolder = FFolder / "gone" / "trace.txt";
    QString message;
    SaveAs(u"Text report (*.txt)"_s, QString::fromStdString(missingFolder.string()), &message);
    EXPECT_TRUE(message.startsWith(u"Unable to write to "_s)) << message;
    EXPECT_TRUE(message.contains(u"/gone/trace.txt: "_s)) << message;
    EXPECT_EQ(TWindowDriver(*FWindow).RowCount(), 3);
    EXPECT_TRUE(TWindowDriver(*FWindow).Enabled("SaveReport"));

    // A file that cannot be replaced stays as it was.
    const fs::path kept = FFolder / "kept.txt";
    WriteWholeFile(kept, "an earlier report\n");
    fs::permissions(FFolder.Path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        UnprivilegedFiles asNobody;
        if (asNobody.Active() || ::geteuid() != 0) {
            message.clear();
            SaveAs(u"Text report (*.txt)"_s, QString::fromStdString(kept.string()), &message);
            EXPECT_TRUE(message.startsWith(u"Unable to write to "_s)) << message;
        }
    }
    fs::permissions(FFolder.Path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadWholeFile(kept), "an earlier report\n");

    const fs::path again = FFolder / "again.txt";
    SaveAs(u"Text report (*.txt)"_s, QString::fromStdString(again.string()));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(again); }, 5000)) << FWindow->PanelText(1);
}

} // namespace
