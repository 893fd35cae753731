#!/usr/bin/env python3
"""Makes the launcher's two sounds, our own synthesis (no samples from anywhere).

  hallelujah.wav  notification: a bright bell arpeggio that opens into a held major chord,
                  PCM 16-bit mono 44100 Hz, 224618 frames (5.09 s, 449280 bytes with its header)
  alert.wav       error: two soft descending tones, PCM 16-bit stereo 44100 Hz,
                  69133 frames (1.57 s, 276576 bytes with its header)

Usage: make_sounds.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import wave

RATE = 44100
NOTIFICATION_FRAMES = 224618
ALERT_FRAMES = 69133



def bell(t, freq, decay):
    """An inharmonic bell-like tone at time t (seconds since its strike)."""
    if t < 0:
        return 0.0
    attack = min(1.0, t / 0.004)
    partials = ((1.0, 1.0), (2.0, 0.45), (3.01, 0.22), (4.17, 0.12), (5.43, 0.06))
    value = 0.0
    for ratio, gain in partials:
        value += gain * math.exp(-t * decay * (0.7 + ratio * 0.3)) * math.sin(2 * math.pi * freq * ratio * t)
    return attack * value


def pad(t, freq, start, length):
    """A soft held tone with a slow swell and release."""
    if t < start or t > start + length:
        return 0.0
    u = t - start
    env = min(1.0, u / 0.35) * min(1.0, (start + length - t) / 1.2)
    vibrato = 1.0 + 0.003 * math.sin(2 * math.pi * 5.0 * u)
    phase = 2 * math.pi * freq * vibrato * u
    return env * (math.sin(phase) + 0.3 * math.sin(2 * phase) + 0.12 * math.sin(3 * phase))


def notification():
    c5, e5, g5, c6, e6 = 523.25, 659.25, 783.99, 1046.50, 1318.51
    strikes = ((0.00, c5), (0.16, e5), (0.32, g5), (0.48, c6), (0.80, e6))
    chord = (c5 / 2, e5 / 2, g5 / 2, c5)
    samples = []
    for i in range(NOTIFICATION_FRAMES):
        t = i / RATE
        v = 0.0
        for at, f in strikes:
            v += 0.22 * bell(t - at, f, 2.2)
        for f in chord:
            v += 0.07 * pad(t, f, 0.55, 4.45)
        # Fade the last 50 ms to silence so the sound ends without a click.
        tail = (NOTIFICATION_FRAMES - i) / (0.05 * RATE)
        samples.append(v * min(1.0, tail))
    return samples


def alert():
    frames = []
    tones = ((0.00, 440.0, 0.55), (0.42, 311.13, 1.10))  # A4 then E flat 4: a falling tritone
    for i in range(ALERT_FRAMES):
        t = i / RATE
        left = right = 0.0
        for at, f, length in tones:
            u = t - at
            if u < 0 or u > length:
                continue
            env = min(1.0, u / 0.01) * math.exp(-u * 3.2) * min(1.0, (length - u) / 0.08)
            phase = 2 * math.pi * f * u
            v = env * (math.sin(phase) + 0.35 * math.sin(3 * phase) + 0.15 * math.sin(5 * phase))
            # The first tone leans left, the second right.
            pan = 0.35 if at == 0 else 0.65
            left += v * (1 - pan) * 0.8
            right += v * pan * 0.8
        tail = min(1.0, (ALERT_FRAMES - i) / (0.03 * RATE))
        frames.append((left * tail, right * tail))
    return frames


def pcm(value):
    return struct.pack('<h', max(-32767, min(32767, int(round(value * 32767)))))


def write(path, channels, data):
    with wave.open(path, 'wb') as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)


def normalised(values, peak=0.85):
    top = max(abs(v) for v in values) or 1.0
    return [v * peak / top for v in values]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    mono = normalised(notification())
    write(os.path.join(out, 'hallelujah.wav'), 1, b''.join(pcm(v) for v in mono))

    stereo = alert()
    flat = normalised([v for frame in stereo for v in frame], 0.7)
    write(os.path.join(out, 'alert.wav'), 2, b''.join(pcm(v) for v in flat))


if __name__ == '__main__':
    main()
