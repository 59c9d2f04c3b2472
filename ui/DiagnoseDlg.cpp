/*
 * Shows a diagnostics report and runs the check through two hooks set by SetHooks. Start disables
 * its button while the start hook reports a run under way. ShowReport replaces the text on each
 * update; once the run is finished it enables Start again, and after a successful run it hides a
 * shown dialog five seconds later. End, or a new start, cancels that pending hide.
 */
#include "ui/DiagnoseDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/ResGallery.h"
#include "ui/StatusTexts.h"

namespace {

constexpr int kHideAfterMs = 5000;

}  // namespace

DiagnoseDlg::DiagnoseDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("DiagnoseDlg");
    setWindowTitle(tr("故障诊断"));
    caption_ = new QLabel(tr("单击“开始诊断”将为您进行登录故障诊断"), this);
    caption_->setFont(CResGallery::NormalFont());
    report_ = new QPlainTextEdit(this);
    report_->setReadOnly(true);
    report_->setFont(CResGallery::NormalFont());
    // A tab stop is four space widths.
    report_->setTabStopDistance(report_->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    start_ = new QPushButton(tr("开始诊断"), this);
    end_ = new QPushButton(tr("结束"), this);
    start_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(end_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption_);
    layout->addWidget(report_, 1);
    layout->addLayout(buttons);
    resize(600, 320);  // the report's rule of 52 "=" fits without scrolling

    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(kHideAfterMs);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    connect(start_, &QPushButton::clicked, this, &DiagnoseDlg::OnStart);
    connect(end_, &QPushButton::clicked, this, &DiagnoseDlg::OnEnd);
    // The dialog starts hidden.
    hide();
}

void DiagnoseDlg::SetHooks(std::function<bool()> start, std::function<void()> stop) {
    startHook_ = std::move(start);
    stopHook_ = std::move(stop);
}

void DiagnoseDlg::OnStart() {
    hideTimer_->stop();
    start_->setEnabled(false);
    // With no start hook, or one that returns false, the button is enabled again at once; on true
    // it stays disabled until a finished report or End.
    if (!startHook_ || !startHook_()) start_->setEnabled(true);
}

void DiagnoseDlg::OnEnd() {
    hideTimer_->stop();
    if (stopHook_) stopHook_();
    start_->setEnabled(true);
    hide();
}

void DiagnoseDlg::ShowReport(const DiagnosticsReport& report, bool finished, bool ok) {
    // The report's line breaks are "\r\n"; the box wants one character per break.
    QString text = QString::fromStdString(report.Text(StatusTranslation()));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    report_->setPlainText(text);
    if (!finished) return;
    start_->setEnabled(true);
    // The pending hide starts only for a successful run while the user can see the dialog.
    if (ok && isVisible()) hideTimer_->start();
}

QString DiagnoseDlg::ReportText() const {
    return report_->toPlainText();
}
