// The dial-rule popup: four fixed texts shown over the keypad while the mouse rests on the
// "拨号规则" link.
#pragma once

#include <QFrame>

class DialRuleDlg : public QFrame {
    Q_OBJECT
public:
    explicit DialRuleDlg(QWidget* parent = nullptr);
    // The texts as shown, title first.
    static QStringList Texts();

protected:
    void paintEvent(QPaintEvent* event) override;
};
