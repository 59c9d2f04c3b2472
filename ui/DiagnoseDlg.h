// The diagnostics window "故障诊断": a caption, the read-only report, "开始诊断" and "结束". It
// holds no logic: "开始诊断" calls the start hook (the diagnostics of client/ run on the session's
// worker), the report comes back through ShowReport on the UI thread, and "结束" calls the stop
// hook and hides the window. The start button is disabled while a run is on and comes back with
// its verdict; after a run that found no fault the window hides itself 5 s later.
#pragma once

#include <QDialog>
#include <functional>

#include "client/DiagnosticsReport.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class DiagnoseDlg : public QDialog {
    Q_OBJECT
public:
    explicit DiagnoseDlg(QWidget* parent = nullptr);

    // `start` returns false when the run could not start (a login is running): the button then
    // stays available.
    void SetHooks(std::function<bool()> start, std::function<void()> stop);

    // A change of the report; `finished` with the verdict of a run (`ok`: no fault found).
    void ShowReport(const DiagnosticsReport& report, bool finished, bool ok);

    QPushButton* StartButton() const { return start_; }
    QPushButton* EndButton() const { return end_; }
    // The report as the box shows it.
    QString ReportText() const;
    // The 5 s timer that hides the window after a successful run.
    const QTimer* HideTimer() const { return hideTimer_; }

private:
    void OnStart();
    void OnEnd();

    std::function<bool()> startHook_;
    std::function<void()> stopHook_;
    QLabel* caption_;
    QPlainTextEdit* report_;
    QPushButton* start_;
    QPushButton* end_;
    QTimer* hideTimer_;
};
