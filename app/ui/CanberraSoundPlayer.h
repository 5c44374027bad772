#pragma once

#include "app/SoundPlayer.h"

#include <QString>

struct ca_context;

namespace kq {

/// Plays the result sounds through libcanberra (the desktop's event-sound library, which talks to
/// PulseAudio, PipeWire or ALSA). success.wav and fail.wav are looked up beside the program first,
/// then in the data folder. Playing never waits for the sound; a missing file, a missing sound
/// device or a failing sound server is silent.
class CanberraSoundPlayer final : public SoundPlayer
{
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(ResultSound sound) override;

    /// The file a sound plays, or empty when there is none.
    static QString soundFile(ResultSound sound);
    /// Whether the sound library was set up (false without a library context; play() is silent then).
    bool available() const { return m_context != nullptr; }

private:
    ca_context* m_context = nullptr;
    unsigned m_nextId = 1;
};

} // namespace kq
