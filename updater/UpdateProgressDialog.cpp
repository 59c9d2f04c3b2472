/*
 * Shows an UpdateRun's progress in a dialog while the run executes on a worker thread, which posts
 * each progress report and the final outcome back to the UI thread. Finish acts once and picks the
 * box to show, reject asks before cancelling, and Stop cancels without asking. The boxes come from
 * the Make functions and run through RunBox, which records the open one so that Stop and reject
 * can close it.
 */
#include "updater/UpdateProgressDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

QString UpdaterText(const char* text) {
    return QCoreApplication::translate("Vintrel", text);
}

namespace {

// Yes, No and OK in the updater's language.
void LocaliseButtons(QMessageBox& box) {
    // Each button is renamed only if the box has it, so one helper serves both the Yes/No question
    // and the OK boxes.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(UpdaterText("是"));
    if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(UpdaterText("否"));
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(UpdaterText("确定"));
}

}  // namespace

std::unique_ptr<QMessageBox> MakeCancelQuestion(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, UpdaterText(kCancelQuestionTitle),
                                             UpdaterText(kCancelQuestion), QMessageBox::Yes | QMessageBox::No,
                                             parent);
    LocaliseButtons(*box);
    // No is the default, so pressing Enter keeps the update running.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

std::unique_ptr<QMessageBox> MakeCompletedBox(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Information, UpdaterText(kUpdaterTitle),
                                             UpdaterText(kCompletedText), QMessageBox::Ok, parent);
    // The box ends the updater; the program it updated starts again.
    box->setInformativeText(UpdaterText(kRestartText));
    LocaliseButtons(*box);
    return box;
}

std::unique_ptr<QMessageBox> MakeFailedBox(const QString& text, const QString& reason, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, UpdaterText(kUpdaterTitle), text,
                                             QMessageBox::Ok, parent);
    box->setDetailedText(reason);
    LocaliseButtons(*box);
    return box;
}

using updater::UpdateOutcome;
using updater::UpdateProgress;

UpdateProgressDialog::UpdateProgressDialog(updater::UpdateRun* run, QWidget* parent)
    : QDialog(parent), run_(run) {
    setWindowTitle(UpdaterText(kUpdaterTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    status_ = new QLabel(UpdaterText(kStatusStart), this);
    status_->setMinimumWidth(360);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    // 10 matches the starting value of UpdateProgress::bar.
    bar_->setValue(10);
    cancel_ = new QPushButton(UpdaterText(kCancelButtonText), this);
    connect(cancel_, &QPushButton::clicked, this, &UpdateProgressDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);

    // Each box lives until the end of its full expression, so it outlives the modal exec inside
    // RunBox.
    confirmCancel = [this] { return RunBox(*MakeCancelQuestion(this)) == QMessageBox::Yes; };
    showCompleted = [this] { RunBox(*MakeCompletedBox(this)); };
    showFailed = [this](const QString& text, const QString& reason) {
        RunBox(*MakeFailedBox(text, reason, this));
    };
}

UpdateProgressDialog::~UpdateProgressDialog() {
    // Cancel comes first so the run stops and join returns; the thread posts to this dialog and
    // must not outlive it.
    if (worker_.joinable()) {
        run_->Cancel();
        worker_.join();
    }
}

void UpdateProgressDialog::Start() {
    show();
    raise();
    worker_ = std::thread([this] {
        const UpdateOutcome outcome = run_->Execute([this](const UpdateProgress& progress) {
            // Queued to the dialog, so ShowProgress runs on the UI thread; the report is copied
            // into the lambda, since the reference passed in need not outlive the call.
            QMetaObject::invokeMethod(
                this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this, [this, outcome] { Finish(outcome); }, Qt::QueuedConnection);
    });
}

void UpdateProgressDialog::Stop() {
    stopping_ = true;
    run_->Cancel();
    if (openBox_ != nullptr) openBox_->reject();
}

int UpdateProgressDialog::RunBox(QMessageBox& box) {
    openBox_ = &box;
    // After Stop, any later box is answered with Cancel at once instead of being opened.
    const int answer = stopping_ ? QMessageBox::Cancel : box.exec();
    openBox_ = nullptr;
    return answer;
}

void UpdateProgressDialog::ShowProgress(const UpdateProgress& progress) {
    if (finished_) return;
    if (progress.bar >= 0) bar_->setValue(progress.bar);
    if (!progress.status.empty()) {
        QString text = UpdaterText(progress.status.c_str()) + QString::fromStdString(progress.fileName);
        // With 512 of 2048 kilobytes read, the line ends in " 512k/2048k"; a total of 0 shows no
        // counter.
        if (progress.kilobytesTotal > 0) {
            text += QStringLiteral(" %1k/%2k").arg(progress.kilobytesDone).arg(progress.kilobytesTotal);
        }
        status_->setText(text);
        emit statusShown(text);
    }
}

void UpdateProgressDialog::Finish(UpdateOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    cancel_->setEnabled(false);
    if (outcome == UpdateOutcome::kInstalled) {
        bar_->setValue(100);
        // After a cancel, reject has already hidden the dialog, so an install that still completes
        // shows no completion box.
        if (isVisible() && showCompleted) showCompleted();
    } else if (outcome != UpdateOutcome::kCancelled && showFailed) {
        const char* text = outcome == UpdateOutcome::kNotRestored ? kNotRestoredText : kFailedText;
        showFailed(UpdaterText(text), QString::fromStdString(run_->Failure()));
    }
    // The dialog goes with the last box: nothing is left open once the run has ended.
    hide();
    emit ended(outcome);
}

void UpdateProgressDialog::reject() {
    if (finished_) {
        // Closing the window while the last box is open answers the box.
        if (openBox_ != nullptr) openBox_->reject();
        return;
    }
    if (confirmCancel && !confirmCancel()) return;
    // The run stops within a fraction of a second and reports kCancelled through Finish().
    run_->Cancel();
    cancel_->setEnabled(false);
    // Hidden at once; ended() is emitted later, when Finish receives the cancelled outcome.
    hide();
}

QString UpdateProgressDialog::StatusText() const {
    return status_->text();
}
int UpdateProgressDialog::BarValue() const {
    return bar_->value();
}
