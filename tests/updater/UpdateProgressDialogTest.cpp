// The progress dialog driving a real run against the portal simulator (offscreen Qt).
//
// With PEXILO_SCREENSHOTS=DIR set, the dialog and its question and boxes are saved there as PNG,
// in Chinese and in English.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "portal/PortalSimProcess.h"
#include "updater/ReleaseFixture.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/UpdaterTranslation.h"

namespace {

// The release's folder under the simulator's release directory, also written into the catalog as
// its link.
constexpr const char* kLink = "pkg/1.0.110.0";

// Without PEXILO_SCREENSHOTS set, or with it empty, nothing is saved. adjustSize runs first so the
// grab shows the widget at its laid-out size.
void Screenshot(QWidget& widget, const char* name) {
    const QByteArray folder = qgetenv("PEXILO_SCREENSHOTS");
    if (folder.isEmpty()) return;
    widget.adjustSize();
    widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

// sim_ serves files from release_, program_ plays the program folder with old resources, and key_
// signs each catalog written by Publish.
class UpdateProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        WriteAll(program_.File("ResGallery.rcc"), "old resources");
        std::filesystem::create_directories(release_.path() / kLink);
        // The path goes into a query string, so it is escaped before being sent to the simulator's
        // control route.
        sim_.Control("release?dir=" + PortalSimProcess::Escape(release_.path().string()));
    }

    // Each entry's contents are written under release_/kLink for download, and a signed catalog is
    // written into the program folder. The options returned are the catalog path, the download
    // base, the program folder with a trailing slash, and trust holding the public key and an
    // installed version below the catalog's 1.0.110.0.
    updater::UpdateRun::Options Publish(const std::vector<CatalogEntry>& entries) {
        for (const CatalogEntry& entry : entries) {
            WriteAll((release_.path() / kLink / entry.name).string(), entry.contents);
        }
        const std::string xml = CatalogXml("1.0.110.0", kLink, entries);
        WriteAll(program_.File("releaseCatalog"), xml);
        WriteAll(program_.File("releaseCatalog.sig"), key_.Sign(xml));
        WebUpdate::CatalogTrust trust;
        trust.key = key_.PublicHex();
        WebUpdate::StrictVersionFromText("1.0.109.716", trust.installed);
        return {program_.File("releaseCatalog"), sim_.Base() + "/release", program_.path().string() + "/",
                trust};
    }

    // Runs the dialog until it reports its end; records every bar value and status text seen.
    updater::UpdateOutcome RunDialog(UpdateProgressDialog& dialog, std::function<void()> whileRunning = {}) {
        bool ended = false;
        // If the run never ends, the outcome stays kFailed.
        updater::UpdateOutcome outcome = updater::UpdateOutcome::kFailed;
        QObject::connect(&dialog, &UpdateProgressDialog::ended, [&](updater::UpdateOutcome o) {
            outcome = o;
            ended = true;
        });
        // The starting values are recorded before Start, so the first entry is what the dialog
        // shows on opening (10 in the quarters test).
        bars_ = {dialog.BarValue()};
        statuses_ = {dialog.StatusText()};
        // QProgressBar emits valueChanged only when the value actually changes, so bars_ lists
        // each distinct step once.
        QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                         [&](int value) { bars_.push_back(value); });
        QObject::connect(&dialog, &UpdateProgressDialog::statusShown,
                         [&](const QString& text) { statuses_.push_back(text); });
        dialog.Start();
        QElapsedTimer clock;
        clock.start();
        // Events are pumped in 20 ms slices for at most 30 s. whileRunning runs between slices, so
        // a test can act in the middle of a run.
        while (!ended && clock.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (whileRunning) whileRunning();
        }
        // A timeout fails the test here and returns the default kFailed.
        EXPECT_TRUE(ended);
        return outcome;
    }

    PortalSimProcess sim_;
    TempDir program_;
    TempDir release_;
    SigningKey key_;
    std::vector<int> bars_;
    QStringList statuses_;
};

TEST_F(UpdateProgressDialogTest, FourFilesMoveTheBarByQuartersThenNinetyFiveAndAHundred) {
    updater::UpdateRun run(
        Publish({{"a", std::string(200 * 1024, 'a')}, {"b", "b"}, {"c", "c"}, {"ResGallery.rcc", "new"}}));
    ASSERT_TRUE(run.Prepare()) << run.Failure();
    UpdateProgressDialog dialog(&run);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("在线升级"));
    EXPECT_EQ(dialog.StatusText(), QString::fromUtf8("正在下载更新文件："));
    // The bar already stands at 10 before Start.
    EXPECT_EQ(dialog.BarValue(), 10);
    const auto buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QString::fromUtf8("取消"));
    Screenshot(dialog, "vintrel-start");

    int completed = 0;
    int failed = 0;
    // The dialog calls these hooks when a run ends. Counting them shows that exactly one
    // completion box was asked for and no failure box.
    dialog.showCompleted = [&] {
        ++completed;
        Screenshot(dialog, "vintrel-done");
    };
    dialog.showFailed = [&](const QString&, const QString&) { ++failed; };
    EXPECT_EQ(RunDialog(dialog), updater::UpdateOutcome::kInstalled);
    EXPECT_EQ(bars_, (std::vector<int>{10, 25, 50, 75, 90, 95, 100}));
    EXPECT_TRUE(statuses_.contains(QString::fromUtf8("正在下载更新文件: a 200k/200k")));
    EXPECT_TRUE(statuses_.contains(QString::fromUtf8("下载完毕，正在更新，请稍候...")));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(failed, 0);
    // The replaced resource holds the new contents.
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "new");
}

TEST_F(UpdateProgressDialogTest, CancelAsksThenStopsTheDownloadWithoutInstalling) {
    updater::UpdateRun run(Publish({{"a", "a"}, {"ResGallery.rcc", std::string(100000, 'n')}}));
    ASSERT_TRUE(run.Prepare());
    // The simulator stalls the download of ResGallery.rcc, so the cancel lands while that transfer
    // is still in progress.
    sim_.Fault("stall", 0, "ResGallery.rcc", "60");
    UpdateProgressDialog dialog(&run);
    int asked = 0;
    int boxes = 0;
    dialog.confirmCancel = [&] { return ++asked > 1; };  // "No" first, then "Yes"
    dialog.showCompleted = [&] { ++boxes; };
    dialog.showFailed = [&](const QString&, const QString&) { ++boxes; };
    bool pressed = false;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = RunDialog(dialog, [&] {
        // Acts once, as soon as the simulator's last request targets ResGallery.rcc, meaning the
        // second download has started.
        if (pressed || sim_.Last("target").find("ResGallery.rcc") == std::string::npos) return;
        pressed = true;
        Screenshot(dialog, "vintrel-downloading");
        // The first click is answered "No" by confirmCancel and the second is answered "Yes".
        dialog.findChildren<QPushButton*>()[0]->click();
        EXPECT_TRUE(dialog.isVisible());  // "No" keeps the download going
        dialog.findChildren<QPushButton*>()[0]->click();
    });
    EXPECT_EQ(outcome, updater::UpdateOutcome::kCancelled);
    // The run ends well before the stall would, so the cancel breaks off the transfer instead of
    // waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(asked, 2);
    // A cancelled run shows neither the completion box nor the failure box.
    EXPECT_EQ(boxes, 0);
    // "a" was downloaded before the cancel but was never installed.
    EXPECT_FALSE(std::filesystem::exists(program_.File("a")));
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
}

TEST_F(UpdateProgressDialogTest, AFailureSaysSoInsteadOfTheCompletionBox) {
    // The third field is a hash that does not match "new", so checking the downloaded file fails.
    updater::UpdateRun run(Publish({{"a", "a"}, {"ResGallery.rcc", "new", Sha256Hex("else")}}));
    ASSERT_TRUE(run.Prepare());
    UpdateProgressDialog dialog(&run);
    int completed = 0;
    QString text;
    QString reason;
    dialog.showCompleted = [&] { ++completed; };
    dialog.showFailed = [&](const QString& said, const QString& why) {
        text = said;
        reason = why;
    };
    EXPECT_EQ(RunDialog(dialog), updater::UpdateOutcome::kFailed);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(text, QString::fromUtf8("程序升级失败，原有程序保持不变。"));
    EXPECT_TRUE(reason.contains("SHA-256")) << reason.toStdString();
    // On failure the bar never reaches 100.
    EXPECT_NE(dialog.BarValue(), 100);
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
}

TEST_F(UpdateProgressDialogTest, AnInstallThatCouldNotBeUndoneSaysSo) {
    updater::UpdateRun run(Publish({{"a", "a"}}));
    // No Prepare or Start: Finish is called directly to see what the dialog shows for
    // kNotRestored.
    UpdateProgressDialog dialog(&run);
    QString text;
    dialog.showFailed = [&](const QString& said, const QString&) { text = said; };
    dialog.show();
    dialog.Finish(updater::UpdateOutcome::kNotRestored);
    EXPECT_EQ(text, QString::fromUtf8("程序升级失败，原有程序未能完全恢复。下次启动时将再次尝试恢复。"));
    EXPECT_FALSE(dialog.isVisible());  // nothing stays open once the run has ended
}

// Every text of the updater, in Chinese and under an English locale.
TEST_F(UpdateProgressDialogTest, ChineseAndEnglish) {
    struct Language {
        const char* tag;
        QLocale locale;
        const char* title;
        const char* cancel;
        const char* completed;
    };
    const std::vector<Language> languages = {
        {"zh", QLocale(QLocale::Chinese, QLocale::China), "在线升级", "取消",
         "程序升级完毕，单击确定退出程序。"},
        {"en", QLocale(QLocale::English, QLocale::UnitedStates), "Online update", "Cancel",
         "The update is complete. Click OK to close the updater."},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.tag);
        UpdaterTranslation translation;
        // The translation is installed before the run and dialog are built, so their texts come
        // out in this language. Remove at the end of each pass gives the next language a clean
        // start.
        translation.Install(language.locale);
        const std::string tag = language.tag;
        updater::UpdateRun run(Publish({{"a", std::string(200 * 1024, 'a')}, {"ResGallery.rcc", "new"}}));
        ASSERT_TRUE(run.Prepare()) << run.Failure();
        UpdateProgressDialog dialog(&run);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(language.title));
        EXPECT_EQ(dialog.findChildren<QPushButton*>()[0]->text(), QString::fromUtf8(language.cancel));
        dialog.show();
        // A single progress step is fed in directly, without a run, to capture a mid-download
        // screenshot.
        dialog.ShowProgress({50, updater::kStatusDownloading, "ResGallery.rcc", 120, 300});
        Screenshot(dialog, ("vintrel-progress-" + tag).c_str());

        // The message boxes are built without a parent, the same way for both languages.
        const auto question = MakeCancelQuestion(nullptr);
        const auto completed = MakeCompletedBox(nullptr);
        const auto failed =
            MakeFailedBox(UpdaterText(kFailedText), "the download of ResGallery.rcc broke off", nullptr);
        const auto notRestored =
            MakeFailedBox(UpdaterText(kNotRestoredText), "cannot put back pexilo", nullptr);
        EXPECT_EQ(completed->text(), QString::fromUtf8(language.completed));
        Screenshot(*question, ("vintrel-cancel-question-" + tag).c_str());
        Screenshot(*completed, ("vintrel-completed-box-" + tag).c_str());
        Screenshot(*failed, ("vintrel-failed-box-" + tag).c_str());
        Screenshot(*notRestored, ("vintrel-not-restored-box-" + tag).c_str());
        // Only the English pass checks coverage, since the Chinese texts are the keys themselves.
        if (tag == "en") {
            // Every Chinese text has its English one.
            for (const char* text :
                 {kUpdaterTitle, kCancelButtonText, kStatusStart, kCancelQuestionTitle, kCancelQuestion,
                  kCompletedText, kRestartText, kFailedText, kNotRestoredText, updater::kStatusDownloading,
                  updater::kStatusInstalling, "是", "否", "确定"}) {
                const QString english = UpdaterText(text);
                EXPECT_NE(english, QString::fromUtf8(text)) << text;
                // The English texts must be plain ASCII, which catches any Chinese text that fell
                // through untranslated.
                for (const QChar c : english) EXPECT_LT(c.unicode(), 0x80) << text;
            }
        }
        // Removing the translation keeps the Chinese pass, or any later test, free of the English
        // texts.
        translation.Remove();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The platform must be set before QApplication is constructed, because that is when Qt picks
    // its platform plugin. This lets the widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
