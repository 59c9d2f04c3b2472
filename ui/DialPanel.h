// The dial page: number box, twelve keys, dial, hang-up and backspace, the call status line,
// speaker and microphone switches with their sliders, the links, and the two popups (outgoing
// history, dial rules). It turns keys and clicks into session calls and the session's call
// events into the status line, tones and popups; the call logic itself is the session's.
#pragma once

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <string>

class IPhoneBackend;
class CCallHistoryCtrl;
class CLabel;
class CSXButton;
class DialRuleDlg;
class VSliderCtrl;

// The number box: typing takes only "0"-"9", "a"-"z", "*", "#"; keys of the keypad go through
// the panel's key routine; Return, Backspace, Delete and Down are the panel's.
class CNumberBox : public QLineEdit {
    Q_OBJECT
public:
    explicit CNumberBox(QWidget* parent = nullptr);

signals:
    void keyTyped(int index);
    void enterPressed();
    void backspacePressed();
    void downPressed();
    void edited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class DialPanel : public QWidget {
    Q_OBJECT
public:
    explicit DialPanel(IPhoneBackend& phone, QWidget* parent = nullptr);

    // Puts the number into the box and dials it (contacts page, the hot-line link).
    void DialNumber(const QString& number);
    // The dial command: dial button, Return without a special command.
    void DialCommand();
    void HangUpCommand();
    // The key routine of key index 0-11.
    void KeyRoutine(int index);
    void BackspaceCommand();
    // Return in the box: special command, else dial.
    void ReturnCommand();

    // A call event of the session (on the UI thread) by its name ("incoming", "ringing",
    // "answered", "call_failed", "timeout", "hangup"), with its text and, for a hang-up, who hung
    // up; then the status refresh.
    void OnCallEvent(const std::string& name, const std::string& text, const std::string& by = {});
    // Shows the session's current status text (after its timers fired, e.g. the call clock).
    void RefreshStatus();

    CNumberBox* NumberBox() const { return numberBox_; }
    QString StatusText() const;
    CCallHistoryCtrl* HistoryPopup() const { return historyPopup_; }
    DialRuleDlg* RulePopup() const { return rulePopup_; }
    CLabel* RuleLink() const { return ruleLink_; }
    CSXButton* Key(int index) const { return keys_[index]; }
    CSXButton* ClearButton() const { return clearButton_; }
    CSXButton* MicSwitch() const { return micSwitch_; }
    bool MicOn() const { return micOn_; }

signals:
    // An offered call: the main window comes to the front and shows a balloon.
    void incomingCall(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetStatus(const QString& text);
    void RefreshClearButton();
    void ToggleHistoryPopup();
    void ShowHistoryPopup();
    void HideHistoryPopup();
    void SetSpeaker(bool on);
    void SetMicrophone(bool on);
    void EmptyBoxWhenIdle();
    void PlayGalleryTone(int number, bool loop);
    void Message(const QString& title, const QString& text);

    IPhoneBackend& phone_;
    CNumberBox* numberBox_;
    CSXButton* clearButton_;
    CSXButton* historyButton_;
    CSXButton* addContactButton_;
    CLabel* statusLine_;
    CSXButton* keys_[12] = {};
    CSXButton* dialButton_;
    CSXButton* hangUpButton_;
    CSXButton* backspaceButton_;
    CSXButton* speakerSwitch_;
    CSXButton* micSwitch_;
    VSliderCtrl* speakerSlider_;
    VSliderCtrl* micSlider_;
    CLabel* rateLink_;
    CLabel* ruleLink_;
    CLabel* serviceLink_;
    QWidget* keypad_;
    CCallHistoryCtrl* historyPopup_;
    DialRuleDlg* rulePopup_;
    bool speakerOn_ = true;
    bool micOn_ = true;
    // A failure text stays a second before the idle display; the ring and the busy tone end.
    QTimer holdStatus_;
    QTimer ringLimit_;
    QTimer busyLimit_;
};
