#include "updater/UpdateProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

void LocaliseUpdaterButtons(QMessageBox& box) {
    if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(QString::fromUtf8("是"));
    if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(QString::fromUtf8("否"));
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QString::fromUtf8("确定"));
}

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
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(kCancelQuestionTitle),
                        QString::fromUtf8(kCancelQuestion), QMessageBox::Yes | QMessageBox::No, this);
        LocaliseUpdaterButtons(box);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    showCompleted = [this] {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(kUpdaterTitle), QString::fromUtf8(kCompletedText),
                        QMessageBox::Ok, this);
        LocaliseUpdaterButtons(box);
        box.exec();
    };
    showFailed = [this](const QString& reason) {
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kUpdaterTitle), QString::fromUtf8(kFailedText),
                        QMessageBox::Ok, this);
        LocaliseUpdaterButtons(box);
        box.setDetailedText(reason);
        box.exec();
    };
}

UpdateProgressDialog::~UpdateProgressDialog() {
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
            QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(this, [this, outcome] { Finish(outcome); }, Qt::QueuedConnection);
    });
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
        emit statusShown(text);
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
    emit ended(outcome);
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
