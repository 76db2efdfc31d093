#!/usr/bin/python3
# Makes the two short lock sounds (our own tones): a rising pair of notes for an unlock and a
# falling pair for a lock. Run once by hand; the results are kept beside this script.
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 22050


def tone(frequency, seconds, volume=0.35):
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)
    samples = []
    for i in range(count):
        envelope = min(1.0, i / fade, (count - i) / fade)
        samples.append(volume * envelope * math.sin(2 * math.pi * frequency * i / RATE))
    return samples


def write(path, samples):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))


folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
write(folder / "lockOpening.wav", tone(660, 0.07) + tone(880, 0.09))
write(folder / "lockClosing.wav", tone(880, 0.07) + tone(660, 0.09))
