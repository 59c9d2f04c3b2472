// The updater's progress dialog "在线升级": a status line, a progress bar and the "取消" button.
//
// It shows what an UpdateRun reports (handed over on the UI thread) and asks before cancelling.
// When the run ends it says how (the completion box only after a whole install, a failure box
// otherwise, nothing after a cancel), closes, and emits ended(). Stop() (a stop signal) ends it
// without questions: the run is cancelled and any open question or box is closed.
//
// Its texts are Chinese, the program's own language; UpdaterTranslation gives other locales the
// English ones.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <thread>

#include "updater/UpdateRun.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(updater::UpdateRun* run, QWidget* parent = nullptr);
    // Cancels a run that is still going and waits for its thread.
    ~UpdateProgressDialog() override;

    // Shows the dialog and runs the (prepared) update on a thread of its own; its progress and
    // its end come back to this dialog on the UI thread.
    void Start();
    // Ends without asking: cancels the run (an install under way completes or rolls back) and
    // closes an open question or box.
    void Stop();

    // The questions and boxes; tests replace them, the program keeps the message boxes.
    std::function<bool()> confirmCancel;
    std::function<void()> showCompleted;
    // `text` says how the program folder was left, `reason` what failed.
    std::function<void(const QString& text, const QString& reason)> showFailed;

    // Called on the UI thread.
    void ShowProgress(const updater::UpdateProgress& progress);
    void Finish(updater::UpdateOutcome outcome);

    QString StatusText() const;
    int BarValue() const;

signals:
    void ended(updater::UpdateOutcome outcome);
    // Each text the status line shows, as it is set.
    void statusShown(const QString& text);

protected:
    void reject() override;  // "取消", Escape and closing the window

private:
    // Runs a box modally; Stop() and closing the dialog close it.
    int RunBox(QMessageBox& box);

    updater::UpdateRun* run_;
    QLabel* status_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QMessageBox* openBox_ = nullptr;
    bool finished_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// A text of the updater in the language installed (UpdaterTranslation).
QString UpdaterText(const char* text);

// The dialog's question and boxes, as it shows them.
std::unique_ptr<QMessageBox> MakeCancelQuestion(QWidget* parent);
std::unique_ptr<QMessageBox> MakeCompletedBox(QWidget* parent);
std::unique_ptr<QMessageBox> MakeFailedBox(const QString& text, const QString& reason, QWidget* parent);

inline constexpr const char* kUpdaterTitle = "在线升级";
inline constexpr const char* kCancelButtonText = "取消";
inline constexpr const char* kStatusStart = "正在下载更新文件：";
inline constexpr const char* kCancelQuestionTitle = "自动升级";
inline constexpr const char* kCancelQuestion = "退出程序将会中断自动升级，是否确定退出？";
inline constexpr const char* kCompletedText = "程序升级完毕，单击确定退出程序。";
inline constexpr const char* kRestartText = "程序将自动重新启动。";
inline constexpr const char* kFailedText = "程序升级失败，原有程序保持不变。";
inline constexpr const char* kNotRestoredText =
    "程序升级失败，原有程序未能完全恢复。下次启动时将再次尝试恢复。";
