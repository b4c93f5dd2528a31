#!/usr/bin/python3
"""Reference of a Whisper-class model folder (MLX layout) in NumPy, for the speech runtime's tests.

Usage: speech_reference.py MODEL_DIR AUDIO.wav OUT_DIR [--tokens N,N,...] [--greedy N,N,...]
       [--max N] [--suppress N,N,...] [--suppress-first N,N,...]

Writes OUT_DIR/mel.npy (mels x frames), OUT_DIR/encoder.npy (positions x width); with --tokens,
OUT_DIR/logits.npy (the decoder's logits at every one of those tokens); with --greedy, the tokens
that greedy decoding adds to that prefix (without the end of text) as OUT_DIR/greedy.npy. Float64
throughout, written independently of the C++ runtime from the model's published architecture.
"""
import argparse
import glob
import json
import math
import os
import struct
import wave

import numpy as np

DTYPES = {"F32": np.float32, "F16": np.float16, "U32": np.uint32, "I32": np.int32}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (size,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + size])
    base = 8 + size
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin : base + end]
        if entry["dtype"] == "BF16":
            array = (np.frombuffer(raw, dtype=np.uint16).astype(np.uint32) << 16).view(np.float32)
        else:
            array = np.frombuffer(raw, dtype=DTYPES[entry["dtype"]])
        tensors[name] = array.reshape(entry["shape"])
    return tensors


def weight(tensors, prefix):
    packed = tensors[prefix + ".weight"]
    if prefix + ".scales" not in tensors:
        return packed.astype(np.float64)
    scales = tensors[prefix + ".scales"].astype(np.float64)
    biases = tensors[prefix + ".biases"].astype(np.float64)
    shifts = np.arange(8, dtype=np.uint32) * 4
    values = ((packed[:, :, None] >> shifts) & 15).reshape(packed.shape[0], -1).astype(np.float64)
    rows, cols = values.shape
    grouped = values.reshape(rows, cols // 64, 64)
    return (grouped * scales[:, :, None] + biases[:, :, None]).reshape(rows, cols)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == 16000
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    sp, min_hz = 200.0 / 3, 1000.0
    min_mel, step = min_hz / sp, math.log(6.4) / 27.0
    return np.where(f >= min_hz, min_mel + np.log(np.maximum(f, 1e-12) / min_hz) / step, f / sp)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    sp, min_hz = 200.0 / 3, 1000.0
    min_mel, step = min_hz / sp, math.log(6.4) / 27.0
    return np.where(m >= min_mel, min_hz * np.exp(step * (m - min_mel)), m * sp)


def mel_filters(n_mels, sr=16000, n_fft=400):
    freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_f = mel_to_hz(np.linspace(0, hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - freqs[None, :]
    weights = np.zeros((n_mels, len(freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2 : n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights


def log_mel(audio, n_mels):
    n = len(audio)
    pad = 200
    padded = np.zeros(n + 2 * pad)
    padded[pad : pad + n] = audio
    for i in range(1, pad + 1):
        if i < n:
            padded[pad - i] = audio[i]
            padded[pad + n - 1 + i] = audio[n - 1 - i]
    frames = n // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    stack = np.stack([padded[f * 160 : f * 160 + 400] * window for f in range(frames)])
    power = np.abs(np.fft.rfft(stack, axis=1)) ** 2
    mel = mel_filters(n_mels) @ power.T
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0


def gelu(x):
    from math import erf

    return 0.5 * x * (1.0 + np.vectorize(erf)(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


class Model:
    def __init__(self, folder):
        with open(os.path.join(folder, "config.json")) as f:
            self.c = json.load(f)
        self.t = {}
        for path in sorted(glob.glob(os.path.join(folder, "*.safetensors"))):
            self.t.update(read_safetensors(path))

    def v(self, name):
        return self.t[name].astype(np.float64)

    def linear(self, prefix, x, bias=True):
        y = x @ weight(self.t, prefix).T
        return y + self.v(prefix + ".bias") if bias else y

    def attention(self, prefix, x, kv, heads, causal):
        q = self.linear(prefix + ".query", x)
        k = self.linear(prefix + ".key", kv, bias=False)
        val = self.linear(prefix + ".value", kv)
        n, d = q.shape[0], q.shape[1] // heads
        out = np.zeros_like(q)
        for h in range(heads):
            s = q[:, h * d : (h + 1) * d] @ k[:, h * d : (h + 1) * d].T / math.sqrt(d)
            if causal:
                s = s + np.triu(np.full((n, k.shape[0]), -np.inf), k=k.shape[0] - n + 1)
            s = np.exp(s - s.max(-1, keepdims=True))
            s /= s.sum(-1, keepdims=True)
            out[:, h * d : (h + 1) * d] = s @ val[:, h * d : (h + 1) * d]
        return self.linear(prefix + ".out", out)

    def block(self, prefix, x, heads, xa=None):
        h = layer_norm(x, self.v(prefix + "attn_ln.weight"), self.v(prefix + "attn_ln.bias"))
        x = x + self.attention(prefix + "attn", h, h, heads, causal=xa is not None)
        if xa is not None:
            h = layer_norm(x, self.v(prefix + "cross_attn_ln.weight"), self.v(prefix + "cross_attn_ln.bias"))
            x = x + self.attention(prefix + "cross_attn", h, xa, heads, causal=False)
        h = layer_norm(x, self.v(prefix + "mlp_ln.weight"), self.v(prefix + "mlp_ln.bias"))
        return x + self.linear(prefix + "mlp2", gelu(self.linear(prefix + "mlp1", h)))

    def conv(self, prefix, x, stride):
        w = self.v(prefix + ".weight")  # out x 3 x in
        padded = np.concatenate([np.zeros((1, x.shape[1])), x, np.zeros((1, x.shape[1]))])
        positions = (x.shape[0] - 1) // stride + 1
        out = np.zeros((positions, w.shape[0]))
        for k in range(3):
            out += padded[k : k + stride * (positions - 1) + 1 : stride] @ w[:, k, :].T
        return out + self.v(prefix + ".bias")

    def encode(self, mel):
        c = self.c
        x = gelu(self.conv("encoder.conv1", mel.T, 1))
        x = gelu(self.conv("encoder.conv2", x, 2))
        d = c["n_audio_state"]
        inc = math.log(10000) / (d // 2 - 1)
        times = np.arange(x.shape[0])[:, None] * np.exp(-inc * np.arange(d // 2))[None, :]
        x = x + np.concatenate([np.sin(times), np.cos(times)], axis=1)
        for l in range(c["n_audio_layer"]):
            x = self.block("encoder.blocks.%d." % l, x, c["n_audio_head"])
        return layer_norm(x, self.v("encoder.ln_post.weight"), self.v("encoder.ln_post.bias"))

    def decode(self, tokens, xa):
        c = self.c
        emb = weight(self.t, "decoder.token_embedding")
        x = emb[tokens] + self.v("decoder.positional_embedding")[: len(tokens)]
        for l in range(c["n_text_layer"]):
            x = self.block("decoder.blocks.%d." % l, x, c["n_text_head"], xa)
        x = layer_norm(x, self.v("decoder.ln.weight"), self.v("decoder.ln.bias"))
        return x @ emb.T


def ids(text):
    return [int(v) for v in text.split(",") if v != ""]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("model")
    p.add_argument("audio")
    p.add_argument("out")
    p.add_argument("--tokens", default="")
    p.add_argument("--greedy", default="")
    p.add_argument("--max", type=int, default=8)
    p.add_argument("--suppress", default="")
    p.add_argument("--suppress-first", default="")
    a = p.parse_args()
    model = Model(a.model)
    mel = log_mel(read_wav(a.audio), model.c["n_mels"])
    np.save(os.path.join(a.out, "mel.npy"), mel.astype(np.float32))
    xa = model.encode(mel)
    np.save(os.path.join(a.out, "encoder.npy"), xa.astype(np.float32))
    if a.tokens:
        np.save(os.path.join(a.out, "logits.npy"), model.decode(ids(a.tokens), xa).astype(np.float32))
    if a.greedy:
        tokens = ids(a.greedy)
        suppress, first = ids(a.suppress), ids(a.suppress_first)
        eot = first[-1] if first else -1
        out = []
        for step in range(a.max):
            logits = model.decode(tokens, xa)[-1]
            logits[suppress] = -np.inf
            if step == 0:
                logits[first] = -np.inf
            token = int(np.argmax(logits))
            if token == eot:
                break
            out.append(token)
            tokens.append(token)
        np.save(os.path.join(a.out, "greedy.npy"), np.array(out, dtype=np.float32))


if __name__ == "__main__":
    main()
