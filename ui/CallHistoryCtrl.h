// The outgoing-call history popup: a sorted list of the history's numbers that drops down under
// the number box; a double click puts the number into the box (without dialling) and closes it.
#pragma once

#include <QFrame>

class CallHistory;
class QListWidget;

class CCallHistoryCtrl : public QFrame {
    Q_OBJECT
public:
    CCallHistoryCtrl(const CallHistory& history, QWidget* parent = nullptr);
    // Fills the list from the history; runs whenever the popup is shown or hidden.
    void RefreshList();
    QListWidget* List() const { return list_; }

signals:
    void numberPicked(const QString& number);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const CallHistory& history_;
    QListWidget* list_;
};
