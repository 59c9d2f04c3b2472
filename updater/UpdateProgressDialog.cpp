#include "updater/UpdateProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using updater::UpdateOutcome;
using updater::UpdateProgress;

UpdateProgressDialog::UpdateProgressDialog(updater::UpdateRun* run, QWidget* parent)
    : QDialog(parent), run_(run) {
    setWindowTitle(QString::fromUtf8(kUpdaterTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    status_ = new QLabel(QString::fromUtf8(kStatusStart), this);
    status_->setMinimumWidth(360);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(10);
    cancel_ = new QPushButton(QString::fromUtf8(kCancelButtonText), this);
    connect(cancel_, &QPushButton::clicked, this, &UpdateProgressDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);

    confirmCancel = [this] {
        return QMessageBox::question(this, QString::fromUtf8(kCancelQuestionTitle),
                                     QString::fromUtf8(kCancelQuestion), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    showCompleted = [this] {
        QMessageBox::information(this, QString::fromUtf8(kUpdaterTitle), QString::fromUtf8(kCompletedText));
    };
    showFailed = [this](const QString& reason) {
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kUpdaterTitle), QString::fromUtf8(kFailedText),
                        QMessageBox::Ok, this);
        box.setDetailedText(reason);
        box.exec();
    };
}

void UpdateProgressDialog::ShowProgress(const UpdateProgress& progress) {
    if (finished_) return;
    if (progress.bar >= 0) bar_->setValue(progress.bar);
    if (!progress.status.empty()) {
        QString text = QString::fromStdString(progress.status);
        if (progress.kilobytesTotal > 0) {
            text += QStringLiteral(" %1k/%2k").arg(progress.kilobytesDone).arg(progress.kilobytesTotal);
        }
        status_->setText(text);
    }
}

void UpdateProgressDialog::Finish(UpdateOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    cancel_->setEnabled(false);
    if (outcome == UpdateOutcome::kInstalled) {
        bar_->setValue(100);
        if (isVisible() && showCompleted) showCompleted();
    } else if (outcome != UpdateOutcome::kCancelled) {
        if (showFailed) showFailed(QString::fromStdString(run_->Failure()));
    }
    emit done(outcome);
}

void UpdateProgressDialog::reject() {
    if (finished_) return;
    if (confirmCancel && !confirmCancel()) return;
    // The run stops within a fraction of a second and reports kCancelled through Finish().
    run_->Cancel();
    cancel_->setEnabled(false);
    hide();
}

QString UpdateProgressDialog::StatusText() const { return status_->text(); }
int UpdateProgressDialog::BarValue() const { return bar_->value(); }
