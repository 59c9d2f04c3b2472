// The dial page: number box, twelve keys, dial, hang-up and backspace, the call status line,
// speaker and microphone switches with their sliders, the links, and the two popups (outgoing
// history, dial rules). It turns keys and clicks into session calls and the session's call
// events into the status line, tones and popups; the call logic itself is the session's.
#pragma once

#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "client/PhoneEvent.h"

class PhoneBackend;
class CPollNotifier;
class VideoDisplay;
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
    explicit DialPanel(PhoneBackend& phone, QWidget* parent = nullptr);
    ~DialPanel() override;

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

    // A call event of the session (the backend's signal), then the status refresh.
    void OnCallEvent(const event::Call& call);
    void OnCallTimedOut();
    // Shows the status line's value (a failure text stays its second first).
    void ShowStatus(const CallStatus& status);
    // Shows the session's status now.
    void RefreshStatus();

    CNumberBox* NumberBox() const { return numberBox_; }
    QString StatusText() const;
    CCallHistoryCtrl* HistoryPopup() const { return historyPopup_; }
    DialRuleDlg* RulePopup() const { return rulePopup_; }
    CLabel* RuleLink() const { return ruleLink_; }
    CSXButton* Key(int index) const { return keys_[index]; }
    CSXButton* ClearButton() const { return clearButton_; }
    CSXButton* MicSwitch() const { return micSwitch_; }
    bool MicOn() const;
    VSliderCtrl* SpeakerSlider() const { return speakerSlider_; }
    VSliderCtrl* MicSlider() const { return micSlider_; }
    VideoDisplay* Video() const { return videoDisplay_; }

    // Binds the phone's sound controls (the two sliders, the microphone's capture switch) to the
    // mixer of `device` ("" for the default sound device); an unbound slider stays disabled.
    // Done at initialisation.
    void BindMixer(const std::string& device);
    // "StartVideo": shows the video window and starts the local preview, or says that there
    // is no video device. The window's button starts and stops the preview.
    void StartVideo();

signals:
    // An offered call: the main window comes to the front and shows a balloon.
    void incomingCall(const QString& text);
    // The add-contact button: the number of the box (empty when longer than 12 characters).
    void addContactWanted(const QString& number);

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
    // The sliders and the two switches as the phone's sound controls say.
    void ShowSound();
    void EmptyBoxWhenIdle();
    void PlayGalleryTone(int number, bool loop);
    void Message(const QString& title, const QString& text);
    void ShowVideoWindow();
    void HideVideoWindowUnlessInUse();
    void ToggleVideoPreview();
    void PlaceVideoWindow();

    PhoneBackend& phone_;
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
    VideoDisplay* videoDisplay_;
    // The sound controls' mixer descriptors on the event loop.
    std::unique_ptr<CPollNotifier> soundEvents_;
    // A failure text stays a second before the idle display.
    QTimer holdStatus_;
};
