// The progress dialog driving a real run against the portal simulator (offscreen Qt).
//
// With PEXILO_SCREENSHOTS=DIR set, the dialog and its question and boxes are saved there as PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "portal/PortalSimProcess.h"
#include "updater/ReleaseFixture.h"
#include "updater/UpdateProgressDialog.h"

namespace {

constexpr const char* kLink = "pkg/1.0.110.0";

void Screenshot(QWidget& widget, const char* name) {
    const QByteArray folder = qgetenv("PEXILO_SCREENSHOTS");
    if (folder.isEmpty()) return;
    widget.adjustSize();
    widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

// What the user saw in one of the dialog's own message boxes, and the button they pressed.
struct Answered {
    QString title;
    QString text;
    QString details;
};

// Answers the message boxes `owner` opens (modal, in their own event loop) with `buttons`, one
// each, in order; what each showed is kept. Pictures of them go to PEXILO_SCREENSHOTS as
// `shots` name them.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(QWidget& owner, std::vector<QMessageBox::StandardButton> buttons,
                std::vector<const char*> shots = {})
        : owner_(owner), buttons_(std::move(buttons)), shots_(std::move(shots)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
        timer_.start();
    }
    std::vector<Answered> answered;

private:
    void Look() {
        for (QMessageBox* box : owner_.findChildren<QMessageBox*>()) {
            if (!box->isVisible() || answered.size() >= buttons_.size()) continue;
            answered.push_back({box->windowTitle(), box->text(), box->detailedText()});
            if (answered.size() <= shots_.size()) Screenshot(*box, shots_[answered.size() - 1]);
            box->button(buttons_[answered.size() - 1])->click();
        }
    }

    QWidget& owner_;
    std::vector<QMessageBox::StandardButton> buttons_;
    std::vector<const char*> shots_;
    QTimer timer_;
};

class UpdateProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Running()) << sim_.Error();
        WriteAll(program_.File("ResGallery.rcc"), "old resources");
        std::filesystem::create_directories(release_.path() / kLink);
        sim_.Control("release?dir=" + PortalSimProcess::Escape(release_.path().string()));
    }

    updater::UpdateRun::Options Publish(const std::vector<CatalogEntry>& entries) {
        for (const CatalogEntry& entry : entries) {
            WriteAll((release_.path() / kLink / entry.name).string(), entry.contents);
        }
        WriteAll(program_.File("releaseCatalog"), CatalogXml("1.0.110.0", kLink, entries));
        return {program_.File("releaseCatalog"), sim_.Base() + "/release", program_.path().string() + "/",
                ""};
    }

    // Runs the dialog until it reports its end; records every bar value and status text seen.
    updater::UpdateOutcome RunDialog(UpdateProgressDialog& dialog, std::function<void()> whileRunning = {}) {
        bool ended = false;
        updater::UpdateOutcome outcome = updater::UpdateOutcome::kFailed;
        QObject::connect(&dialog, &UpdateProgressDialog::ended, [&](updater::UpdateOutcome o) {
            outcome = o;
            ended = true;
        });
        bars_ = {dialog.BarValue()};
        statuses_ = {dialog.StatusText()};
        QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                         [&](int value) { bars_.push_back(value); });
        QObject::connect(&dialog, &UpdateProgressDialog::statusShown,
                         [&](const QString& text) { statuses_.push_back(text); });
        dialog.Start();
        QElapsedTimer clock;
        clock.start();
        while (!ended && clock.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (whileRunning) whileRunning();
        }
        EXPECT_TRUE(ended);
        return outcome;
    }

    PortalSimProcess sim_;
    TempDir program_;
    TempDir release_;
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
    EXPECT_EQ(dialog.BarValue(), 10);
    const auto buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QString::fromUtf8("取消"));
    Screenshot(dialog, "vintrel-start");

    dialog.show();
    BoxAnswerer boxes(dialog, {QMessageBox::Ok, QMessageBox::Ok}, {"vintrel-completed-box"});
    EXPECT_EQ(RunDialog(dialog), updater::UpdateOutcome::kInstalled);
    EXPECT_EQ(bars_, (std::vector<int>{10, 25, 50, 75, 90, 95, 100}));
    EXPECT_TRUE(statuses_.contains(QString::fromUtf8("正在下载更新文件: a 200k/200k")));
    EXPECT_TRUE(statuses_.contains(QString::fromUtf8("下载完毕，正在更新，请稍候...")));
    // The dialog's own completion box, once; no failure box.
    ASSERT_EQ(boxes.answered.size(), 1u);
    EXPECT_EQ(boxes.answered[0].title, QString::fromUtf8(kUpdaterTitle));
    EXPECT_EQ(boxes.answered[0].text, QString::fromUtf8("程序升级完毕，单击确定退出程序。"));
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "new");
}

TEST_F(UpdateProgressDialogTest, CancelAsksThenStopsTheDownloadWithoutInstalling) {
    updater::UpdateRun run(Publish({{"a", "a"}, {"ResGallery.rcc", std::string(100000, 'n')}}));
    ASSERT_TRUE(run.Prepare());
    sim_.Fault("stall", 0, "ResGallery.rcc", "60");
    UpdateProgressDialog dialog(&run);
    // The dialog's own question, answered "No" first, then "Yes"; no other box may follow.
    BoxAnswerer boxes(dialog, {QMessageBox::No, QMessageBox::Yes, QMessageBox::Ok},
                      {"vintrel-cancel-question"});
    bool pressed = false;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = RunDialog(dialog, [&] {
        if (pressed || sim_.Last("target").find("ResGallery.rcc") == std::string::npos) return;
        pressed = true;
        Screenshot(dialog, "vintrel-downloading");
        dialog.findChildren<QPushButton*>()[0]->click();
        EXPECT_TRUE(dialog.isVisible());  // "No" keeps the download going
        dialog.findChildren<QPushButton*>()[0]->click();
    });
    EXPECT_EQ(outcome, updater::UpdateOutcome::kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(boxes.answered.size(), 2u);
    for (const Answered& box : boxes.answered) {
        EXPECT_EQ(box.title, QString::fromUtf8(kCancelQuestionTitle));
        EXPECT_EQ(box.text, QString::fromUtf8("退出程序将会中断自动升级，是否确定退出？"));
    }
    EXPECT_FALSE(std::filesystem::exists(program_.File("a")));
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
}

TEST_F(UpdateProgressDialogTest, AFailureSaysSoInsteadOfTheCompletionBox) {
    updater::UpdateRun run(Publish({{"a", "a"}, {"ResGallery.rcc", "new", Sha256::Of("else")}}));
    ASSERT_TRUE(run.Prepare());
    UpdateProgressDialog dialog(&run);
    dialog.show();
    BoxAnswerer boxes(dialog, {QMessageBox::Ok, QMessageBox::Ok}, {"vintrel-failed-box"});
    EXPECT_EQ(RunDialog(dialog), updater::UpdateOutcome::kFailed);
    // The dialog's own failure box, with the reason in its details; no completion box.
    ASSERT_EQ(boxes.answered.size(), 1u);
    EXPECT_EQ(boxes.answered[0].title, QString::fromUtf8(kUpdaterTitle));
    EXPECT_EQ(boxes.answered[0].text, QString::fromUtf8(kFailedText));
    EXPECT_TRUE(boxes.answered[0].details.contains("SHA-256")) << boxes.answered[0].details.toStdString();
    EXPECT_NE(dialog.BarValue(), 100);
    EXPECT_EQ(ReadAll(program_.File("ResGallery.rcc")), "old resources");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
