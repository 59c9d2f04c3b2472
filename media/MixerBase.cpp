/*
 * Binds to one ALSA simple mixer element (playback or capture, volume or switch) on the card
 * behind a device name, and reads and writes its per-channel values. Bind opens the mixer, picks
 * an element, records its channel ids and range and takes a first reading into last_; a failure at
 * any step closes everything and returns false. PollDescriptors hands the mixer's descriptors to
 * an outside poll loop, which calls OnReadable when they are readable; onChange_ fires only when a
 * fresh reading differs from last_. WriteValues refreshes last_ after writing, so an event caused
 * by that write alone finds no difference.
 */
#include "media/MixerBase.h"

#include <alsa/asoundlib.h>

#include <mutex>

#include "app/Log.h"

namespace {

// ALSA prints its configuration's probing failures (no card 0, no pulse server) on standard
// error; a missing mixer is told to the log instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool HasControl(snd_mixer_elem_t* element, bool capture, CMixerBase::Control control) {
    // Inactive elements never count; the test is made on the requested direction only.
    if (!snd_mixer_selem_is_active(element)) return false;
    if (control == CMixerBase::Control::kVolume) {
        return capture ? snd_mixer_selem_has_capture_volume(element) : snd_mixer_selem_has_playback_volume(element);
    }
    return capture ? snd_mixer_selem_has_capture_switch(element) : snd_mixer_selem_has_playback_switch(element);
}

snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, bool capture, CMixerBase::Control control) {
    // Capture tries "Capture" then "Mic", playback "Master" then "PCM"; the first element with the
    // wanted control wins, else any element that has it.
    const char* const preferred[] = {capture ? "Capture" : "Master", capture ? "Mic" : "PCM"};
    for (const char* name : preferred) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
            if (std::string(snd_mixer_selem_get_name(e)) == name && HasControl(e, capture, control)) return e;
        }
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
        if (HasControl(e, capture, control)) return e;
    }
    return nullptr;
}

}  // namespace

// Examples: "plughw:CARD=PCH,DEV=0" gives "hw:PCH", "hw:1,0" gives "hw:1", empty gives "default",
// and other names pass through unchanged.
std::string MixerNameOfDevice(const std::string& device) {
    if (device.empty()) return "default";
    for (const std::string prefix : {"hw:", "plughw:"}) {
        if (device.rfind(prefix, 0) != 0) continue;
        std::string card = device.substr(prefix.size());
        if (card.rfind("CARD=", 0) == 0) card = card.substr(5);
        card = card.substr(0, card.find(','));
        return "hw:" + card;
    }
    return device;
}

CMixerBase::~CMixerBase() { Close(); }

// Works on an unbound object too, where it only clears the fields.
void CMixerBase::Close() {
    if (mixer_) snd_mixer_close(mixer_);
    mixer_ = nullptr;
    element_ = nullptr;
    channels_ = 0;
    channelIds_.clear();
    last_.clear();
}

bool CMixerBase::Bind(const std::string& device, bool capture, Control control) {
    // Rebinding always drops the previous binding first.
    Close();
    static std::once_flag quiet;
    // The quiet error handler is installed once per process, on the first Bind.
    std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });
    capture_ = capture;
    control_ = control;
    const std::string name = MixerNameOfDevice(device);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) {
        LogInfo("CMixerBase::Bind()", "No mixer device");
        return false;
    }
    if (snd_mixer_attach(mixer, name.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
        LogInfo("CMixerBase::Bind()", "No mixer for " + name);
        snd_mixer_close(mixer);
        return false;
    }
    snd_mixer_elem_t* element = FindElement(mixer, capture, control);
    if (!element) {
        LogInfo("CMixerBase::Bind()", std::string("No ") + (capture ? "capture " : "playback ") +
                                          (control == Control::kVolume ? "volume" : "switch") + " on " + name);
        snd_mixer_close(mixer);
        return false;
    }
    mixer_ = mixer;
    element_ = element;
    // channelIds_ keeps ALSA's channel ids in order, so value i always belongs to channelIds_[i]
    // when reading and writing.
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (capture ? snd_mixer_selem_has_capture_channel(element, channel)
                    : snd_mixer_selem_has_playback_channel(element, channel)) {
            channelIds_.push_back(c);
        }
    }
    channels_ = static_cast<int>(channelIds_.size());
    int rangeResult = 0;
    if (control == Control::kVolume) {
        rangeResult = capture ? snd_mixer_selem_get_capture_volume_range(element, &minimum_, &maximum_)
                              : snd_mixer_selem_get_playback_volume_range(element, &minimum_, &maximum_);
    } else {
        // A switch is treated as a control ranging from 0 to 1.
        minimum_ = 0;
        maximum_ = 1;
    }
    // The first reading is required: it also gives OnReadable the baseline it compares against.
    if (channels_ == 0 || rangeResult < 0 || !ReadValues(last_)) {
        // The line was found but cannot be read: a failed binding, told only to the log.
        LogInfo("CMixerBase::Bind()", "GetLinInfo Resource faile!");
        Close();
        return false;
    }
    lineName = snd_mixer_selem_get_name(element);
    destinationName = name;
    shortName = capture ? "Capture" : "Playback";
    return true;
}

bool CMixerBase::ReadValues(std::vector<long>& values) const {
    if (!element_) return false;
    values.clear();
    for (int c : channelIds_) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        long value = 0;
        int result = 0;
        if (control_ == Control::kVolume) {
            result = capture_ ? snd_mixer_selem_get_capture_volume(element_, channel, &value)
                              : snd_mixer_selem_get_playback_volume(element_, channel, &value);
        } else {
            int on = 0;
            result = capture_ ? snd_mixer_selem_get_capture_switch(element_, channel, &on)
                              : snd_mixer_selem_get_playback_switch(element_, channel, &on);
            value = on;
        }
        // On a failed read, values keeps only the channels read before it.
        if (result < 0) return false;
        values.push_back(value);
    }
    return true;
}

bool CMixerBase::WriteValues(const std::vector<long>& values) {
    // Fewer values than channels are refused; extra values are ignored.
    if (!element_ || values.size() < channelIds_.size()) return false;
    for (std::size_t i = 0; i < channelIds_.size(); ++i) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(channelIds_[i]);
        int result = 0;
        if (control_ == Control::kVolume) {
            result = capture_ ? snd_mixer_selem_set_capture_volume(element_, channel, values[i])
                              : snd_mixer_selem_set_playback_volume(element_, channel, values[i]);
        } else {
            // Any nonzero value turns the switch on.
            const int on = values[i] ? 1 : 0;
            result = capture_ ? snd_mixer_selem_set_capture_switch(element_, channel, on)
                              : snd_mixer_selem_set_playback_switch(element_, channel, on);
        }
        if (result < 0) return false;
    }
    ReadValues(last_);
    return true;
}

std::vector<pollfd> CMixerBase::PollDescriptors() const {
    std::vector<pollfd> fds;
    if (!mixer_) return fds;
    const int count = snd_mixer_poll_descriptors_count(mixer_);
    if (count <= 0) return fds;
    fds.resize(static_cast<std::size_t>(count));
    const int filled = snd_mixer_poll_descriptors(mixer_, fds.data(), static_cast<unsigned>(count));
    // Shrunk to what ALSA actually filled; an error count leaves the list empty.
    fds.resize(static_cast<std::size_t>(std::max(filled, 0)));
    return fds;
}

void CMixerBase::OnReadable() {
    if (!mixer_) return;
    // Events are handled first so ALSA refreshes the element's cached values before they are read.
    snd_mixer_handle_events(mixer_);
    std::vector<long> now;
    // A failed read or an unchanged reading keeps last_ and fires nothing.
    if (!ReadValues(now) || now == last_) return;
    last_ = now;
    if (onChange_) onChange_();
}
