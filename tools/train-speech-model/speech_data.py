"""Training data: English sentences from the fortune files plus dictation-style
sentences with numbers, spoken by espeak-ng with many voices, variants, speeds
and pitches, augmented, and packed into windows with the decoder's tokens."""

import hashlib
import json
import math
import os
import random
import re
import subprocess
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np

SAMPLE_RATE = 16000
HOP = 160
N_FFT = 400

# English-only vocabulary layout.
EOT = 50256
SOT = 50257
ENGLISH = 50258
TRANSCRIBE = 50358
NO_TIMESTAMPS = 50362
TIMESTAMP_BEGIN = 50363  # <|0.00|>, then one id per 0.02 s up to <|30.00|>

SEEN_VOICES = ["en-us", "en-gb", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-us-nyc"]
UNSEEN_VOICES = ["en-gb-scotland", "en-029"]
VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5", "klatt", "klatt2",
            "klatt3", "klatt4", "klatt5", "klatt6", "croak", "adam", "Alex", "Alicia", "Andrea", "Andy", "Annie",
            "antonio", "aunty", "belinda", "benjamin", "boris", "caleb", "david", "Denis", "Diogo", "ed", "edward",
            "edward2", "Gene", "Gene2", "gustave", "Henrique", "Hugo", "iven", "iven2", "iven3", "iven4", "Jacky",
            "john", "kaukovalta", "Lee", "linda", "marcelo", "Marco", "Mario", "max", "Michael", "michel", "miguel",
            "Mike", "Mr", "Nguyen", "pablo", "paul", "pedro", "quincy", "rob", "robert", "steph", "steph2", "steph3",
            "Storm", "Tweaky", "zac", "anika", "AnxiousAndy", "grandpa", "grandma", "norbert", "sandro", "shelby",
            "travis", "victor", "announcer"]

# Phoneme classes of the CTC head: blank, then printable ASCII.
PHONEME_CLASSES = 96


def phoneme_ids(text):
    return [ord(c) - 31 for c in text if 32 <= ord(c) < 127]


# ---------------------------------------------------------------- sentences

FORTUNE_DIR = "/usr/share/games/fortunes"
ALLOWED = re.compile(r"^[A-Z][A-Za-z0-9 ,.'?!;:%$\-]*[.?!]$")


def fortune_sentences():
    sentences = set()
    for name in sorted(os.listdir(FORTUNE_DIR)):
        path = os.path.join(FORTUNE_DIR, name)
        if "." in name or not os.path.isfile(path):
            continue
        with open(path, encoding="latin-1") as stream:
            entries = stream.read().split("\n%\n")
        for entry in entries:
            lines = [l for l in entry.split("\n") if not l.strip().startswith("--")]
            text = re.sub(r"\s+", " ", " ".join(lines)).strip()
            for sentence in re.split(r"(?<=[.!?])\s+(?=[A-Z])", text):
                sentence = sentence.strip()
                words = sentence.split()
                if 4 <= len(words) <= 22 and ALLOWED.match(sentence) and "  " not in sentence \
                        and not re.search(r"[.?!,;:]{2}|--|\b[A-Z]{3,}\b|^[A-Z]:", sentence):
                    sentences.add(sentence)
    return sorted(sentences)


SUBJECTS = ["I", "We", "They", "She", "He", "The team", "My brother", "Our office", "The client", "Anna"]
THINGS = ["copies", "tickets", "boxes", "emails", "pages", "chairs", "apples", "people", "files", "books"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def number_sentences(count, seed):
    """Dictation with numbers, written as a user expects to read them."""
    rng = random.Random(seed)
    forms = [
        lambda: f"{rng.choice(SUBJECTS)} ordered {rng.randint(2, 99)} {rng.choice(THINGS)} on {rng.choice(DAYS)}.",
        lambda: f"The meeting is on {rng.choice(MONTHS)} {rng.randint(1, 28)}, {rng.randint(1990, 2030)}.",
        lambda: f"Prices went up by {rng.randint(2, 60)}% last year.",
        lambda: f"It costs ${rng.randint(2, 500)} and takes {rng.randint(2, 12)} days.",
        lambda: f"Call me back at {rng.randint(1, 12)} o'clock, please.",
        lambda: f"{rng.choice(SUBJECTS)} read {rng.randint(2, 40)} {rng.choice(THINGS)} in {rng.randint(2, 9)} hours.",
        lambda: f"Room {rng.randint(100, 999)} is on floor {rng.randint(2, 30)}.",
        lambda: f"The total came to {rng.randint(10, 9999)} {rng.choice(THINGS)}, not {rng.randint(10, 999)}.",
        lambda: f"Did you send the {rng.choice(THINGS)} on {rng.choice(DAYS)}?",
        lambda: f"In {rng.randint(1900, 2030)}, the town had {rng.randint(1000, 90000)} people.",
        lambda: f"The score was {rng.randint(0, 9)} to {rng.randint(0, 9)} at half time.",
        lambda: f"Add {rng.randint(2, 20)} grams of salt and wait {rng.randint(2, 59)} minutes.",
    ]
    return sorted({rng.choice(forms)() for _ in range(count)})


def is_held_out(sentence):
    return int(hashlib.md5(sentence.encode()).hexdigest(), 16) % 40 == 0


def held_out_set(held_out, count, seed=5):
    """Held-out sentences with seen voices (random variants) and the two unseen voices."""
    rng = random.Random(seed)
    held = [s for s in held_out if len(s.split()) <= 16]
    rng.shuffle(held)
    items = []
    for i, sentence in enumerate(held[:count]):
        items.append(("seen", sentence, random_voice(rng, SEEN_VOICES), rng.randint(140, 200), rng.randint(30, 70)))
    for j, voice in enumerate(UNSEEN_VOICES):
        for sentence in held[count + j * (count // 2): count + (j + 1) * (count // 2)]:
            items.append((voice, sentence, voice, 170, 50))
    return items


def held_out_sentences():
    """Sentences never used in training."""
    return [s for s in fortune_sentences() + number_sentences(3000, seed=7) if is_held_out(s)]


# ---------------------------------------------------------------- tokens

def tokenize(lines, tool, tokenizer_folder):
    text = "".join(" " + line + "\n" for line in lines)
    out = subprocess.run([tool, tokenizer_folder], input=text, capture_output=True, text=True, check=True).stdout
    rows = out.split("\n")[: len(lines)]
    return [[int(t) for t in row.split()] for row in rows]


class TokenText:
    """Ids back to text (byte-level BPE), for evaluation."""

    def __init__(self, tokenizer_json):
        with open(tokenizer_json, encoding="utf-8") as stream:
            vocab = json.load(stream)["model"]["vocab"]
        bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
        cs = bs[:]
        n = 0
        for b in range(256):
            if b not in bs:
                bs.append(b)
                cs.append(256 + n)
                n += 1
        self.byte_of = {chr(c): b for b, c in zip(bs, cs)}
        self.piece = {i: p for p, i in vocab.items()}

    def decode(self, ids):
        data = bytearray()
        for i in ids:
            if i in self.piece:
                data.extend(self.byte_of[c] for c in self.piece[i])
        return data.decode("utf-8", errors="replace")


# ---------------------------------------------------------------- speech

def write_wav(path, audio):
    with wave.open(path, "wb") as stream:
        stream.setnchannels(1)
        stream.setsampwidth(2)
        stream.setframerate(SAMPLE_RATE)
        stream.writeframes((np.clip(audio, -1, 1) * 32767).astype(np.int16).tobytes())


def resample(x, rate):
    if rate == SAMPLE_RATE:
        return x
    n_out = int(round(len(x) * SAMPLE_RATE / rate))
    spectrum = np.fft.rfft(x)
    return (np.fft.irfft(spectrum[: n_out // 2 + 1], n_out) * (n_out / len(x))).astype(np.float32)


def speak(text, voice, speed, pitch, want_phonemes=True):
    """16 kHz float32 audio (trimmed of leading and trailing silence) and the phoneme string."""
    with tempfile.TemporaryDirectory() as folder:
        wav, phon = os.path.join(folder, "a.wav"), os.path.join(folder, "p.txt")
        command = ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", wav]
        if want_phonemes:
            command += ["-x", f"--phonout={phon}"]
        subprocess.run(command + ["--", text], check=True, capture_output=True)
        with wave.open(wav) as stream:
            rate = stream.getframerate()
            x = np.frombuffer(stream.readframes(stream.getnframes()), dtype=np.int16).astype(np.float32) / 32768
        phonemes = ""
        if want_phonemes:
            with open(phon, encoding="utf-8", errors="replace") as stream:
                phonemes = " ".join(stream.read().split())
    x = resample(x, rate)
    loud = np.nonzero(np.abs(x) > 0.01)[0]
    if len(loud):
        x = x[max(0, loud[0] - 800): loud[-1] + 1600]
    return x, phonemes


def _make_clip(job):
    index, text, voice, speed, pitch = job
    try:
        audio, phonemes = speak(text, voice, speed, pitch)
    except (subprocess.CalledProcessError, OSError, wave.Error, EOFError):
        return None
    if len(audio) < SAMPLE_RATE // 4 or len(audio) > 9 * SAMPLE_RATE:
        return None
    return index, (audio * 32767).astype(np.int16), phonemes


def random_voice(rng, voices):
    variant = rng.choice(VARIANTS)
    return rng.choice(voices) + ("+" + variant if variant else "")


def make_clips(sentences, count, seed, workers, voices=SEEN_VOICES):
    """count clips of random sentences; returns parallel lists."""
    rng = random.Random(seed)
    jobs = []
    for i in range(count):
        s = rng.randrange(len(sentences))
        jobs.append((s, sentences[s], random_voice(rng, voices), rng.randint(120, 230), rng.randint(15, 85)))
    out = {"sentence": [], "audio": [], "phonemes": []}
    def keep(results):
        for result in results:
            if result is not None:
                out["sentence"].append(result[0])
                out["audio"].append(result[1])
                out["phonemes"].append(result[2])

    if workers <= 1:
        keep(map(_make_clip, jobs))
    else:
        with ProcessPoolExecutor(workers) as pool:
            keep(pool.map(_make_clip, jobs, chunksize=16))
    return out


# ---------------------------------------------------------------- augmentation

def augment(x, rng):
    """Level changes, reverberation and noise so no single clean voice is learned."""
    x = x.astype(np.float32)
    if rng.random() < 0.5:
        rt60 = rng.uniform(0.1, 0.7)
        n = int(rt60 * SAMPLE_RATE)
        t = np.arange(n) / SAMPLE_RATE
        ir = np.random.default_rng(rng.getrandbits(32)).standard_normal(n).astype(np.float32) * np.exp(-6.9 * t / rt60)
        ir[0] = 1.0
        ir /= np.sqrt(np.sum(ir ** 2))
        wet = np.fft.irfft(np.fft.rfft(x, len(x) + n) * np.fft.rfft(ir, len(x) + n))[: len(x)]
        mix = rng.uniform(0.3, 1.0)
        x = (1 - mix) * x + mix * wet.astype(np.float32)
    if rng.random() < 0.3:  # a slow level drift within the clip
        envelope = np.linspace(rng.uniform(0.3, 1.0), rng.uniform(0.3, 1.0), len(x), dtype=np.float32)
        x = x * envelope
    peak = np.max(np.abs(x)) + 1e-6
    return x * (10 ** (rng.uniform(-26, -1) / 20) / peak)


def add_noise(window, rng):
    if rng.random() < 0.3:
        return window
    g = np.random.default_rng(rng.getrandbits(32))
    noise = g.standard_normal(len(window)).astype(np.float32)
    colour = rng.random()
    if colour < 0.33:  # brown-ish
        noise = np.cumsum(noise)
        noise -= np.convolve(noise, np.ones(801) / 801, mode="same")
    elif colour < 0.66:  # pink-ish: 1/f in the spectrum
        spectrum = np.fft.rfft(noise)
        spectrum /= np.sqrt(np.arange(1, len(spectrum) + 1))
        noise = np.fft.irfft(spectrum, len(noise))
    speech_power = np.mean(window[np.abs(window) > 1e-4] ** 2) if np.any(np.abs(window) > 1e-4) else 1e-4
    snr = rng.uniform(3, 40)
    noise *= math.sqrt(speech_power / (np.mean(noise ** 2) + 1e-12) / (10 ** (snr / 10)))
    return window + noise.astype(np.float32)


# ---------------------------------------------------------------- log-mel

def mel_filters(n_mels=80):
    """Slaney-style mel filter bank over the 201 bins of a 400-point FFT."""
    def hz_to_mel(f):
        f = np.asanyarray(f, dtype=np.float64)
        mels = f / (200.0 / 3)
        log = f >= 1000.0
        mels = np.where(log, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mels)
        return mels

    def mel_to_hz(m):
        m = np.asanyarray(m, dtype=np.float64)
        f = m * (200.0 / 3)
        return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), f)

    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2: n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(audio, filters_t):
    """torch log-mel of a float32 tensor [N] (N a multiple of 160) -> [80, N / 160]."""
    import torch
    window = torch.hann_window(N_FFT)
    stft = torch.stft(audio, N_FFT, HOP, window=window, center=True, pad_mode="reflect", return_complex=True)
    power = stft[..., :-1].abs() ** 2
    mel = filters_t @ power
    log = torch.clamp(mel, min=1e-10).log10()
    log = torch.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0


# ---------------------------------------------------------------- windows

def timestamp(seconds):
    return TIMESTAMP_BEGIN + int(round(min(max(seconds, 0.0), 30.0) / 0.02))


def pack_window(clips, tokens, rng, seconds, max_utterances, timestamps_share=0.5, corrupt=0.3, clean=False):
    """Places up to max_utterances random clips into a window of `seconds`.

    `clean`: the clips as espeak-ng spoke them, without reverberation, level
    changes or noise.

    Returns (audio, decoder_input, targets, spans, phoneme_ids) where spans
    gives, per decoder input position, the utterance's encoder-frame span
    (or (-1, -1) for positions without one)."""
    total = int(seconds * SAMPLE_RATE)
    want = rng.randint(1, max_utterances)
    window = np.zeros(total, dtype=np.float32)
    placed = []
    cursor = int(rng.uniform(0, 1.0) * SAMPLE_RATE)
    for _ in range(want):
        c = rng.randrange(len(clips["audio"]))
        audio = clips["audio"][c].astype(np.float32) / 32767
        audio = audio if clean else augment(audio, rng)
        if cursor + len(audio) > total:
            break
        window[cursor: cursor + len(audio)] = audio
        placed.append((cursor, cursor + len(audio), c))
        cursor += len(audio) + int(rng.uniform(0.1, 1.5) * SAMPLE_RATE)
    if not placed:  # one clip always fits a window longer than the longest clip
        c = rng.randrange(len(clips["audio"]))
        audio = clips["audio"][c].astype(np.float32) / 32767
        audio = (audio if clean else augment(audio, rng))[: total]
        window[: len(audio)] = audio
        placed.append((0, len(audio), c))
    if not clean:
        window = add_noise(window, rng)

    prompt = [SOT, ENGLISH, TRANSCRIBE] if rng.random() < 0.5 else [SOT]
    with_times = rng.random() < timestamps_share
    sequence = list(prompt)
    frame_span = []
    sequence_spans = [(-1, -1)] * len(prompt)
    if not with_times:
        sequence.append(NO_TIMESTAMPS)
        sequence_spans.append((-1, -1))
    phonemes = []
    for start, end, c in placed:
        span = (max(0, start // 320 - 5), min(total // 320, end // 320 + 5))
        if with_times:
            sequence.append(timestamp(start / SAMPLE_RATE))
            sequence_spans.append((-1, -1))
        text = tokens[clips["sentence"][c]]
        sequence.extend(text)
        sequence_spans.extend([span] * len(text))
        if with_times:
            sequence.append(timestamp(end / SAMPLE_RATE))
            sequence_spans.append((-1, -1))
        frame_span.append(span)
        if phonemes:
            phonemes.append(1)  # a space between utterances
        phonemes.extend(phoneme_ids(clips["phonemes"][c]))
    sequence.append(EOT)
    sequence_spans.append((-1, -1))

    decoder_input = sequence[:-1]
    targets = sequence[1:]
    spans = sequence_spans[1:]  # the span of the token being predicted
    # Corrupt a share of the input's text tokens so the words before cannot
    # predict the next alone and the decoder has to listen.
    decoder_input = [rng.randrange(EOT) if t < EOT and i >= len(prompt) and rng.random() < corrupt else t
                     for i, t in enumerate(decoder_input)]
    # The mode token after the prompt is the caller's choice, not learned.
    targets = [-100 if t == NO_TIMESTAMPS else t for t in targets]
    return window, decoder_input, targets, spans, phonemes
