/*
 * Keeps the history popup's list in step with the CallHistory it holds by reference. The list is
 * rebuilt each time the popup is shown or hidden. A double click emits the row's text as
 * numberPicked and then hides the popup.
 */
#include "ui/CallHistoryCtrl.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "client/CallHistory.h"

CCallHistoryCtrl::CCallHistoryCtrl(const CallHistory& history, QWidget* parent)
    : QFrame(parent), history_(history), list_(new QListWidget(this)) {
    setObjectName("CallHistoryCtrl");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(list_);
    // Rows stay in ascending text order whatever order Records() returns them in.
    list_->setSortingEnabled(true);
    QFont f(QStringLiteral("Times New Roman"));
    f.setPixelSize(14);
    list_->setFont(f);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit numberPicked(item->text());
        hide();
    });
    // The popup starts hidden, so its first show fills the list.
    hide();
}

void CCallHistoryCtrl::RefreshList() {
    list_->clear();
    for (const CallRecord& record : history_.Records()) {
        // Numbers are plain text whatever they hold.
        list_->addItem(QString::fromStdString(record.number));
    }
}

void CCallHistoryCtrl::showEvent(QShowEvent* event) {
    RefreshList();
    QFrame::showEvent(event);
}

void CCallHistoryCtrl::hideEvent(QHideEvent* event) {
    RefreshList();
    QFrame::hideEvent(event);
}
