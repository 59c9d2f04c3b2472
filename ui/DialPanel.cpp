/*
 * Builds the dial page and routes its input to the PhoneBackend. Keys, the number box and the
 * buttons call KeyRoutine, DialCommand, HangUpCommand and ReturnCommand, which act on the backend
 * and then refresh the status line. The backend's callEvent, callTimedOut and callStatusChanged
 * signals come back through OnCallEvent, OnCallTimedOut and ShowStatus, which also show or hide
 * the video window and empty the box once no line is busy. The sound widgets mirror
 * phone_.Sound(): user moves write to it, and its change listener repaints them through ShowSound
 * with their signals blocked. While holdStatus_ runs, ShowStatus ignores updates, so a failure
 * text is not overwritten at once.
 */
#include "ui/DialPanel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "client/DialCommands.h"
#include "media/video/VideoSource.h"
#include "ui/CallHistoryCtrl.h"
#include "ui/DialRuleDlg.h"
#include "ui/PhoneBackend.h"
#include "ui/PollNotifier.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/SkinnedWindow.h"
#include "ui/StatusTexts.h"
#include "ui/VideoDisplay.h"

namespace {

// How long a call-failure text holds the status line; holdStatus_ runs this long, then
// RefreshStatus shows the current status.
constexpr int kFailureHoldMs = 1000;

}  // namespace

CNumberBox::CNumberBox(QWidget* parent) : QLineEdit(parent) {}

// Decides per key whether the box edits itself, the panel handles the key, or the key is dropped;
// edited is emitted after every change the QLineEdit makes, so the panel can refresh the clear
// button.
void CNumberBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit enterPressed();
            return;
        case Qt::Key_Backspace:
        // Delete is reported as backspacePressed too, so the panel's BackspaceCommand handles both
        // keys.
        case Qt::Key_Delete:
            emit backspacePressed();
            return;
        case Qt::Key_Down:
            emit downPressed();
            return;
        default:
            break;
    }
    // Standard editing shortcuts are passed to QLineEdit before the printable-character check;
    // their modifiers would otherwise send them down the last branch, and pasted text is not
    // filtered by character.
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Copy) ||
        event->matches(QKeySequence::Cut) || event->matches(QKeySequence::SelectAll) ||
        event->matches(QKeySequence::Undo)) {
        QLineEdit::keyPressEvent(event);
        emit edited();
        return;
    }
    const QString text = event->text();
    // Only a single character typed without Ctrl or Alt is filtered; Shift is allowed, so shifted
    // characters still reach the checks below.
    if (text.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const char32_t c = text.at(0).unicode();
        const int index = KeyIndex(c);
        // A character that KeyIndex maps to a keypad index is not inserted here: KeyRoutine
        // inserts it, plays the key tone and sends it to a busy line, exactly as a click on the
        // keypad does.
        if (index >= 0) {
            emit keyTyped(index);
            return;
        }
        if (IsBoxCharacter(c)) {
            QLineEdit::keyPressEvent(event);
            emit edited();
        }
        return;  // anything else typed is swallowed
    }
    // Keys without one-character text, such as arrows, Home or End, reach QLineEdit unchanged.
    QLineEdit::keyPressEvent(event);  // caret movement and the like
    emit edited();
}

// Builds every child before any connection, so no handler runs against a missing widget; it then
// binds the mixer and shows the sound state last.
DialPanel::DialPanel(PhoneBackend& phone, QWidget* parent) : QWidget(parent), phone_(phone) {
    setObjectName("DialPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 6);
    column->setSpacing(6);

    // Number box with the clear button inside, the history and add-contact buttons beside it.
    auto* boxRow = new QHBoxLayout;
    numberBox_ = new CNumberBox(this);
    numberBox_->setObjectName("numberBox");
    QFont boxFont(QStringLiteral("DejaVu Sans"));
    boxFont.setPixelSize(20);
    numberBox_->setFont(boxFont);
    numberBox_->setMinimumHeight(36);
    // The right text margin of 22 leaves room for the 18-pixel clear button, which resizeEvent
    // places inside the box.
    numberBox_->setTextMargins(4, 0, 22, 0);
    clearButton_ = new CSXButton(numberBox_);
    clearButton_->setCursor(Qt::ArrowCursor);
    historyButton_ = new CSXButton(this);
    historyButton_->SetImages(2536, 2537, 2537);
    historyButton_->setToolTip(tr("呼出历史记录"));
    addContactButton_ = new CSXButton(this);
    addContactButton_->SetImages(2538, 2539, 2539);
    addContactButton_->setToolTip(tr("添加联系人"));
    boxRow->addWidget(numberBox_, 1);
    boxRow->addWidget(historyButton_);
    boxRow->addWidget(addContactButton_);
    column->addLayout(boxRow);

    statusLine_ = new CLabel(tr("空闲"), this);
    statusLine_->setObjectName("statusLine");
    QFont statusFont(QStringLiteral("黑体"));
    statusFont.setPointSize(10);
    statusLine_->setFont(statusFont);
    statusLine_->SetColor(CResGallery::TextColor());
    column->addWidget(statusLine_);

    keypad_ = new QWidget(this);
    auto* grid = new QGridLayout(keypad_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Lays the twelve keys out four rows by three: slot 9 holds index 10, slot 10 holds index 0,
    // slot 11 holds index 11. For example, slot 10 goes to row 10/3 = 3, column 10%3 = 1, which is
    // the middle of the bottom row.
    const int order[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11};
    for (int slot = 0; slot < 12; ++slot) {
        const int index = order[slot];
        auto* key = new CSXButton(keypad_);
        key->setObjectName(QStringLiteral("key%1").arg(QChar(KeyCharacter(index))));
        key->SetImages(index <= 9 ? (index == 0 ? 3017 : 3017 + index) : 3017 + index);
        // With no image for the key, its character is drawn as text, so the keypad stays usable.
        if (Gallery().Image(key->NormalImage()).isNull()) key->setText(QString(QChar(KeyCharacter(index))));
        key->setMinimumSize(70, 38);
        // keys_ is indexed by key index, not by slot, so Key(0) returns the bottom-middle button.
        keys_[index] = key;
        grid->addWidget(key, slot / 3, slot % 3);
        connect(key, &QAbstractButton::clicked, this, [this, index] { KeyRoutine(index); });
    }
    column->addWidget(keypad_, 0, Qt::AlignHCenter);

    auto* callRow = new QHBoxLayout;
    dialButton_ = new CSXButton(this);
    dialButton_->setObjectName("dialButton");
    dialButton_->SetImages(3015);
    dialButton_->setToolTip(tr("点击开始拨号"));
    backspaceButton_ = new CSXButton(this);
    backspaceButton_->SetImages(3037);
    backspaceButton_->setToolTip(tr("回退"));
    hangUpButton_ = new CSXButton(this);
    hangUpButton_->setObjectName("hangUpButton");
    hangUpButton_->SetImages(3016);
    hangUpButton_->setToolTip(tr("点击挂断"));
    for (CSXButton* b : {dialButton_, hangUpButton_}) b->setMinimumSize(104, 38);
    callRow->addWidget(dialButton_);
    callRow->addWidget(backspaceButton_, 0, Qt::AlignVCenter);
    callRow->addWidget(hangUpButton_);
    column->addLayout(callRow);

    // Speaker and microphone: switch and volume slider each.
    auto* soundGrid = new QGridLayout;
    speakerSwitch_ = new CSXButton(this);
    micSwitch_ = new CSXButton(this);
    micSwitch_->setObjectName("micSwitch");
    speakerSlider_ = new VSliderCtrl(this);
    micSlider_ = new VSliderCtrl(this);
    for (VSliderCtrl* s : {speakerSlider_, micSlider_}) {
        s->SetImages(188, 189);
        s->setFixedHeight(18);
    }
    speakerSlider_->setValue(65);
    micSlider_->setValue(80);
    soundGrid->addWidget(speakerSwitch_, 0, 0);
    soundGrid->addWidget(speakerSlider_, 0, 1);
    soundGrid->addWidget(micSwitch_, 1, 0);
    soundGrid->addWidget(micSlider_, 1, 1);
    column->addLayout(soundGrid);

    auto* links = new QHBoxLayout;
    rateLink_ = new CLabel(tr("费率说明"), this);
    ruleLink_ = new CLabel(tr("拨号规则"), this);
    ruleLink_->setObjectName("ruleLink");
    serviceLink_ = new CLabel(tr("联系客服"), this);
    for (CLabel* l : {rateLink_, ruleLink_, serviceLink_}) {
        l->SetLink();
        l->setFont(CResGallery::NormalFont());
        links->addWidget(l, 0, Qt::AlignHCenter);
    }
    ruleLink_->SetUnderline(true);
    ruleLink_->SetColor(QColor(22, 199, 187));
    column->addLayout(links);
    column->addStretch();

    historyPopup_ = new CCallHistoryCtrl(phone_.History(), this);
    rulePopup_ = new DialRuleDlg(this);
    videoDisplay_ = new VideoDisplay(this);
    videoDisplay_->hide();
    // The backend receives the display's two surfaces once, here, and draws received and local
    // video into them even while the display is hidden.
    phone_.SetVideoWindows(videoDisplay_->Received(), videoDisplay_->Local());
    connect(videoDisplay_, &VideoDisplay::previewClicked, this, &DialPanel::ToggleVideoPreview);

    connect(numberBox_, &CNumberBox::keyTyped, this, &DialPanel::KeyRoutine);
    connect(numberBox_, &CNumberBox::enterPressed, this, &DialPanel::ReturnCommand);
    connect(numberBox_, &CNumberBox::backspacePressed, this, &DialPanel::BackspaceCommand);
    connect(numberBox_, &CNumberBox::edited, this, &DialPanel::RefreshClearButton);
    connect(numberBox_, &QLineEdit::textChanged, this, &DialPanel::RefreshClearButton);
    // Down moves focus into the history list only when the popup is open; otherwise the key does
    // nothing.
    connect(numberBox_, &CNumberBox::downPressed, this, [this] {
        if (historyPopup_->isVisible()) historyPopup_->List()->setFocus();
    });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        numberBox_->clear();
        numberBox_->setFocus();
    });
    connect(historyButton_, &QAbstractButton::clicked, this, &DialPanel::ToggleHistoryPopup);
    connect(addContactButton_, &QAbstractButton::clicked, this, [this] {
        const QString number = numberBox_->text();
        // Numbers over 12 characters are sent as an empty string: a 13-character box emits "", and
        // a 12-character box emits its text.
        emit addContactWanted(number.size() > 12 ? QString() : number);
    });
    connect(historyPopup_, &CCallHistoryCtrl::numberPicked, this, [this](const QString& number) {
        numberBox_->setText(number);
        numberBox_->setFocus();
    });
    connect(dialButton_, &QAbstractButton::clicked, this, &DialPanel::DialCommand);
    connect(hangUpButton_, &QAbstractButton::clicked, this, &DialPanel::HangUpCommand);
    connect(backspaceButton_, &QAbstractButton::clicked, this, &DialPanel::BackspaceCommand);
    connect(speakerSwitch_, &QAbstractButton::clicked, this, [this] {
        phone_.Sound().SetSpeakerOn(!phone_.Sound().SpeakerOn());
        ShowSound();
    });
    connect(micSwitch_, &QAbstractButton::clicked, this, [this] {
        phone_.Sound().SetMicrophoneOn(!phone_.Sound().MicrophoneOn());
        ShowSound();
    });
    // The user's moves write the control; moves made from the mixer's side are signal-blocked.
    connect(speakerSlider_, &QSlider::valueChanged, this,
            [this](int value) { phone_.Sound().SetSpeakerVolume(value); });
    connect(micSlider_, &QSlider::valueChanged, this,
            [this](int value) { phone_.Sound().SetMicrophoneVolume(value); });
    connect(rateLink_, &CLabel::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(phone_.Services().RatePageAddress())));
    });
    connect(serviceLink_, &CLabel::clicked, this,
            [this] { DialNumber(QString::fromStdString(phone_.Services().HotLine())); });
    connect(ruleLink_, &CLabel::hovered, this, [this](bool inside) {
        if (inside) {
            HideHistoryPopup();
            // The rule popup covers the keypad with 4 pixels to spare on each side, and the
            // history popup is closed first so the two do not overlap.
            rulePopup_->setGeometry(keypad_->geometry().adjusted(-4, -4, 4, 4));
            rulePopup_->show();
            rulePopup_->raise();
        } else {
            rulePopup_->hide();
        }
    });
    // A left click on any control but the twelve keys closes the history popup.
    for (QWidget* w : {static_cast<QWidget*>(dialButton_), static_cast<QWidget*>(hangUpButton_),
                       static_cast<QWidget*>(backspaceButton_), static_cast<QWidget*>(speakerSwitch_),
                       static_cast<QWidget*>(micSwitch_), static_cast<QWidget*>(speakerSlider_),
                       static_cast<QWidget*>(micSlider_), static_cast<QWidget*>(addContactButton_),
                       static_cast<QWidget*>(rateLink_), static_cast<QWidget*>(serviceLink_),
                       static_cast<QWidget*>(statusLine_)}) {
        // The filter only watches these widgets; eventFilter returns the base result, so each
        // widget still gets its own click.
        w->installEventFilter(this);
    }

    // Single-shot, so each failure holds the line once; a new failure restarts it for a full
    // second.
    holdStatus_.setSingleShot(true);
    connect(&holdStatus_, &QTimer::timeout, this, &DialPanel::RefreshStatus);
    connect(&phone_, &PhoneBackend::callEvent, this, &DialPanel::OnCallEvent);
    connect(&phone_, &PhoneBackend::callTimedOut, this, &DialPanel::OnCallTimedOut);
    connect(&phone_, &PhoneBackend::callStatusChanged, this, &DialPanel::ShowStatus);
    // The call tones are the phone's (the controller's tone policy); the files are the gallery's.
    phone_.SetCallTones(Gallery().ToneFile(204).toStdString(), Gallery().ToneFile(203).toStdString());
    RefreshClearButton();
    BindMixer(phone_.MixerDevice());
}

DialPanel::~DialPanel() = default;

// Destroys the old notifier before rebinding, so it never watches a mixer that Bind has replaced.
// The listener is installed before the new notifier exists, so every change the notifier reports
// already reaches ShowSound.
void DialPanel::BindMixer(const std::string& device) {
    SoundControls& sound = phone_.Sound();
    soundEvents_.reset();
    sound.Bind(device);
    // A change made elsewhere (another mixer program) moves the sliders and the switch.
    sound.SetChangeListener([this] { ShowSound(); });
    soundEvents_ = std::make_unique<CPollNotifier>(sound);
    ShowSound();
}

void DialPanel::ShowSound() {
    const SoundControls& sound = phone_.Sound();
    // Signals are blocked while the slider is set, so the mixer's value is not written back
    // through valueChanged. The range is set before the value so it is not clamped to the old
    // maximum: with an old range of 0–99 and a new maximum of 65536, position 30000 set first
    // would become 99.
    const auto show = [](const SoundControls::Fader& fader, VSliderCtrl* slider) {
        // An unbound slider stays disabled where it was.
        slider->setEnabled(fader.enabled);
        // A disabled fader leaves the slider's range and value as they were.
        if (!fader.enabled) return;
        const QSignalBlocker quiet(slider);
        slider->setRange(0, fader.maximum);
        slider->setValue(fader.position);
    };
    show(sound.SpeakerVolume(), speakerSlider_);
    show(sound.MicrophoneVolume(), micSlider_);
    // The switch images follow the state the controls report, so a change made in another mixer
    // program shows here too.
    if (sound.SpeakerOn()) {
        speakerSwitch_->SetImages(2516, 2517, 2518);
    } else {
        speakerSwitch_->SetImages(2519, 2519, 2518);
    }
    if (sound.MicrophoneOn()) {
        micSwitch_->SetImages(2520, 2521, 2522);
    } else {
        micSwitch_->SetImages(2523, 2521, 2522);
    }
}

// Any left press on a watched control closes the history popup, and the event still passes on.
bool DialPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        HideHistoryPopup();
    }
    return QWidget::eventFilter(watched, event);
}

void DialPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) HideHistoryPopup();
    QWidget::mousePressEvent(event);
}

void DialPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceVideoWindow();
    const int side = 18;
    // Places the 18-pixel clear button 6 pixels from the box's right edge and centres it
    // vertically: a box 300 by 36 gives x = 276 and y = 9.
    clearButton_->setGeometry(numberBox_->width() - side - 6, (numberBox_->height() - side) / 2, side, side);
}

bool DialPanel::MicOn() const {
    return phone_.Sound().MicrophoneOn();
}

QString DialPanel::StatusText() const {
    return statusLine_->text();
}

void DialPanel::SetStatus(const QString& text) {
    statusLine_->setText(text);
}

void DialPanel::RefreshStatus() {
    ShowStatus(phone_.Status());
}

void DialPanel::ShowStatus(const CallStatus& status) {
    if (holdStatus_.isActive()) return;
    SetStatus(Shown(CallStatusText(status)));
}

void DialPanel::RefreshClearButton() {
    const int image = numberBox_->text().isEmpty() ? 2540 : 2541;
    // Images are set only on a change between empty and non-empty, since this runs on every edit
    // and every textChanged.
    if (clearButton_->NormalImage() != image) clearButton_->SetImages(image, image, image);
}

void DialPanel::ShowHistoryPopup() {
    const QRect box = numberBox_->geometry();
    historyPopup_->setGeometry(box.left(), box.bottom() + 2, box.width(), 150);
    historyPopup_->show();
    historyPopup_->raise();
}

void DialPanel::HideHistoryPopup() {
    if (historyPopup_->isVisible()) historyPopup_->hide();
}

void DialPanel::ToggleHistoryPopup() {
    // The popup opens only while no line is busy; with a line busy, a click only closes it.
    if (historyPopup_->isHidden() && !phone_.AnyLineBusy()) {
        ShowHistoryPopup();
    } else {
        HideHistoryPopup();
    }
}

void DialPanel::PlayGalleryTone(int number, bool loop) {
    const QString file = Gallery().ToneFile(number);
    if (!file.isEmpty()) phone_.PlayTone(file.toStdString(), loop);
}

void DialPanel::KeyRoutine(int index) {
    // Indexes outside 0–11 are ignored, since keys_ and the tone numbers 4000–4011 cover only
    // these.
    if (index < 0 || index > 11) return;
    PlayGalleryTone(4000 + index, false);
    const bool busy = phone_.AnyLineBusy();
    // With a line busy, the popup stays shut and the digit also goes to the call through
    // SendDigits; the box still records it.
    if (historyPopup_->isHidden() && !busy) ShowHistoryPopup();
    numberBox_->insert(QString(QChar(KeyCharacter(index))));
    numberBox_->setFocus();
    RefreshClearButton();
    if (busy) phone_.SendDigits(std::string(1, KeyCharacter(index)));
}

void DialPanel::BackspaceCommand() {
    // With a selection, the whole selection is removed instead of one character.
    if (numberBox_->hasSelectedText()) {
        numberBox_->del();
    } else {
        numberBox_->backspace();
    }
    numberBox_->setFocus();
    RefreshClearButton();
}

void DialPanel::Message(const QString& title, const QString& text) {
    OpenMessageBox(this, QMessageBox::Information, title, text);
}

void DialPanel::ReturnCommand() {
    HideHistoryPopup();
    const std::string box = numberBox_->text().toStdString();
    // kNone dials and returns early, leaving the number in the box for DialCommand to read. Every
    // other result, including kBadRegExpiry, kLogoff and kUpload, which do nothing here, clears
    // the box.
    const SDialCommand command = ParseDialCommand(box, false);
    switch (command.kind) {
        case SDialCommand::kNone:
            DialCommand();
            return;
        case SDialCommand::kSetRegExpiry:
            phone_.SetRegistrationExpiry(command.value);
            break;
        case SDialCommand::kBadRegExpiry:
        case SDialCommand::kLogoff:
        case SDialCommand::kUpload:
            break;
        case SDialCommand::kSync:
            phone_.Services().SyncContacts();
            break;
        case SDialCommand::kStartVideo:
            StartVideo();
            break;
        case SDialCommand::kTestAudio:
            PlayGalleryTone(203, true);
            break;
    }
    numberBox_->clear();
}

void DialPanel::DialCommand() {
    HideHistoryPopup();
    // Redial is decided before Dial, since Dial can change whether a line is busy. With an empty
    // or blank box and no busy line, a Dial that returns 0 leaves the last dialled number in the
    // box.
    const bool redial = numberBox_->text().trimmed().isEmpty() && !phone_.AnyLineBusy();
    if (phone_.Dial(numberBox_->text().toStdString()) == 0 && redial) {
        numberBox_->setText(QString::fromStdString(phone_.LastDialled()));
    }
    RefreshStatus();
}

void DialPanel::DialNumber(const QString& number) {
    numberBox_->setText(number);
    DialCommand();
}

void DialPanel::HangUpCommand() {
    // The backend hangs up first, so the busy and video checks below see the state after the
    // hang-up.
    phone_.HangUp();
    HideVideoWindowUnlessInUse();
    EmptyBoxWhenIdle();
    RefreshStatus();
}

void DialPanel::EmptyBoxWhenIdle() {
    if (!phone_.AnyLineBusy()) numberBox_->clear();
}

void DialPanel::PlaceVideoWindow() {
    // Over the keypad, across the panel's width; the call buttons stay reachable below it.
    const QMargins margins = layout()->contentsMargins();
    // The video window takes the keypad's vertical band and the full width inside the layout
    // margins, so the number box and call buttons stay uncovered.
    videoDisplay_->setGeometry(margins.left(), keypad_->y(), width() - margins.left() - margins.right(),
                               keypad_->height());
}

void DialPanel::ShowVideoWindow() {
    HideHistoryPopup();
    rulePopup_->hide();
    PlaceVideoWindow();
    videoDisplay_->show();
    videoDisplay_->raise();
}

void DialPanel::HideVideoWindowUnlessInUse() {
    // The window stays while a preview runs or the call carries video. Otherwise both surfaces are
    // cleared before hiding, so no old frame shows when the window opens again.
    if (phone_.VideoPreviewRunning() || phone_.CallHasVideo()) return;
    videoDisplay_->Received()->Clear();
    videoDisplay_->Local()->Clear();
    videoDisplay_->hide();
}

void DialPanel::StartVideo() {
    // The window opens before the device check, so the error message appears with the window
    // already showing.
    ShowVideoWindow();
    if (!phone_.HasVideoDevice()) {
        Message(QStringLiteral("error"), QString::fromLatin1(kNoVideoDeviceText));
        return;
    }
    // During a video call our own picture is already on show; a preview would take the camera.
    if (phone_.CallHasVideo()) return;
    phone_.StartVideoPreview(videoDisplay_->Local());
}

void DialPanel::ToggleVideoPreview() {
    // The preview is stopped before HideVideoWindowUnlessInUse, which would otherwise see it
    // running and keep the window.
    if (phone_.VideoPreviewRunning()) {
        phone_.StopVideoPreview();
        HideVideoWindowUnlessInUse();
    } else {
        StartVideo();
    }
}

void DialPanel::OnCallEvent(const event::Call& call) {
    using event::CallKind;
    switch (call.kind) {
        case CallKind::kIncoming:
            HideHistoryPopup();
            // An incoming call without status text is announced with an empty string.
            emit incomingCall(call.shown ? Shown(CallStatusText(*call.shown)) : QString());
            break;
        case CallKind::kAnswered:
        case CallKind::kMediaChanged:
        case CallKind::kEarlyMedia:
            // These events only show the window, and only when the call has video; hiding is left
            // to failure, hang-up and time-out.
            if (phone_.CallHasVideo()) ShowVideoWindow();
            break;
        case CallKind::kCallFailed:
            HideVideoWindowUnlessInUse();
            EmptyBoxWhenIdle();
            // The failure text stays a second before the idle display.
            if (call.shown) SetStatus(Shown(CallStatusText(*call.shown)));
            holdStatus_.start(kFailureHoldMs);
            return;
        case CallKind::kHangup:
            HideVideoWindowUnlessInUse();
            EmptyBoxWhenIdle();
            break;
        default:
            break;
    }
    RefreshStatus();
}

void DialPanel::OnCallTimedOut() {
    HideVideoWindowUnlessInUse();
    EmptyBoxWhenIdle();
    // The box is emptied and the video window settled before the message is shown; the status line
    // is refreshed after it.
    Message(tr("呼叫超时"), Shown(CallTimedOutText()));
    RefreshStatus();
}
