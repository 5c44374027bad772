#pragma once

#include "app/StatusText.h"

namespace kq {

/// Plays the result sounds ("success.wav", "fail.wav" in the program folder). Playing is
/// asynchronous; a missing file or sound device is silent.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual void play(ResultSound sound) = 0;
};

} // namespace kq
